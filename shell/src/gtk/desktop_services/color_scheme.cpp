/*
 * Carries the desktop's colour scheme into GTK's dark theme setting. Once the bus is ready,
 * connected subscribes to changes and starts a read; the reply and later signals are both decoded
 * by color_scheme_from_portal and end in apply. The first signal for the key sets changed_, after
 * which a read's answer is ignored. The pending steps share one cancellable, which the destructor
 * cancels.
 */
#include "gtk/desktop_services/color_scheme.h"

#include <memory>
#include <string_view>
#include "shell/log.h"

namespace shell::gtk {
namespace {

constexpr const char* kPortalName = dbus::portal_name;
constexpr const char* kPortalPath = dbus::portal_path;
constexpr const char* kSettingsInterface = dbus::portal_settings;
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

}  // namespace

// One asynchronous step in flight. Once the follower is going (its cancellable cancelled), the
// callback touches nothing but this record.
struct ColorSchemeFollower::Call {
  ColorSchemeFollower* follower;
  // Only the pointer is kept, so it must outlive the call; read is given string literals.
  const char* method;

  static void read_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the record that read allocated, so it is freed on each path, the cancelled one
    // included.
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    const dbus::CallEnd end = dbus::finish_call(source, result);
    if (end.cancelled()) return;
    call->follower->answered(call->method, end.reply.get(), end.error.get());
  }
};

ColorSchemeFollower::ColorSchemeFollower(SessionBus& session_bus)
    : cancellable_(adopt(g_cancellable_new())) {
  // Once the follower is going (its cancellable cancelled), this is not called.
  session_bus.when_ready(cancellable_.get(), [this](GDBusConnection* bus) { connected(bus); });
}

ColorSchemeFollower::~ColorSchemeFollower() {
  g_cancellable_cancel(cancellable_.get());
  // Zero means the bus never came and bus_ is empty. Otherwise the subscription holds a bare
  // pointer to this object and has to end with it.
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void ColorSchemeFollower::connected(GDBusConnection* bus) {
  bus_ = retain(bus);
  // Subscribed before the first read, so that no change between the two is missed.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kNamespace,
      G_DBUS_SIGNAL_FLAGS_NONE, &ColorSchemeFollower::on_setting_changed, this, nullptr);
  read("ReadOne");
}

void ColorSchemeFollower::read(const char* method) {
  // No reply type is demanded, because Read and ReadOne nest the value differently; the decoder
  // sorts that out. The -1 stands for the default timeout.
  g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kSettingsInterface, method,
                         g_variant_new("(ss)", kNamespace, kKey), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         -1, cancellable_.get(), &Call::read_done, new Call{this, method});
}

void ColorSchemeFollower::answered(const char* method, GVariant* reply, GError* error) {
  if (error != nullptr) {
    // Portals before version 2 have only Read.
    if (std::string_view(method) == "ReadOne" &&
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      // Happens at most once, since the method is then "Read" and the test above no longer holds.
      read("Read");
      return;
    }
    log::debug(std::string("no colour scheme from the desktop: ") + error->message);
    return;
  }
  if (changed_) return;
  if (auto scheme = color_scheme_from_portal(reply)) apply(*scheme);
}

void ColorSchemeFollower::on_setting_changed(GDBusConnection*, const char*, const char*,
                                             const char*, const char*, GVariant* parameters,
                                             gpointer data) {
  // g_variant_get needs a value that fits its format, so the type is checked first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* raw = nullptr;
  // The two strings are borrowed from parameters, while raw is a new reference that value
  // releases.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw);
  GVariantPtr value(raw);
  // The subscription filters on the namespace only, so other keys of it arrive here too.
  if (std::string_view(name_space) != kNamespace || std::string_view(key) != kKey) return;
  auto* follower = static_cast<ColorSchemeFollower*>(data);
  // Set even if the value cannot be decoded: the pending read is out of date either way.
  follower->changed_ = true;
  if (auto scheme = color_scheme_from_portal(value.get())) follower->apply(*scheme);
}

void ColorSchemeFollower::apply(ColorScheme scheme) {
  if (!settings_) {
    settings_ = retain(gtk_settings_get_default());
    // Without a default display there are no settings; the next value tries again.
    if (!settings_) return;
    gboolean dark = FALSE;
    g_object_get(settings_.get(), kPreferDark, &dark, nullptr);
    initially_dark_ = dark;  // what "no preference" gives back
  }
  const gboolean dark = prefers_dark(scheme, initially_dark_);
  gboolean current = FALSE;
  g_object_get(settings_.get(), kPreferDark, &current, nullptr);
  // Setting the property notifies its listeners even when the value is the same, so an unchanged
  // one is not written.
  if (current != dark) g_object_set(settings_.get(), kPreferDark, dark, nullptr);
}

}  // namespace shell::gtk
