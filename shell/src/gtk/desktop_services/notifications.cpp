/*
 * Sends desktop notifications over D-Bus and routes the answers back to the callbacks given with
 * them. show() files the callbacks under a fresh key and starts an asynchronous call, whose reply
 * reaches notified(), which keeps or drops the entry. Later signals come in through signal(),
 * which turns the service's number or the portal's string id back into the key before a callback
 * runs. With the notification service an entry gets its number only from the reply, so withdrawing
 * has to cope with a notification whose number is still unknown.
 */
#include "gtk/desktop_services/notifications.h"

#include <charconv>
#include <memory>
#include "shell/log.h"

namespace shell::gtk {
namespace {

// The notification service uses one string as both its bus name and its interface name; the portal
// has a separate one for each.
constexpr const char* kServiceName = dbus::notifications_name;
constexpr const char* kServicePath = dbus::notifications_path;
constexpr const char* kServiceInterface = dbus::notifications_name;

constexpr const char* kPortalName = dbus::portal_name;
constexpr const char* kPortalPath = dbus::portal_path;
constexpr const char* kPortalInterface = dbus::portal_notification;

// Asked once, by the constructor; the message format, the ids and the signals expected all follow
// from the answer.
[[nodiscard]] Notifier::Backend choose_backend() {
  // Inside a sandbox the desktop's service is out of reach; the portal stands in for it.
  return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS)
             ? Notifier::Backend::portal
             : Notifier::Backend::notification_service;
}

// Used for the notification service only; the portal gets the body as it is.
[[nodiscard]] GCharPtr escaped(const std::string& text) {
  // Servers may read the body as markup; the page's text is only text.
  return GCharPtr(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
}

}  // namespace

// One asynchronous call in flight. After the cancellable has been cancelled (the notifier is
// going), the callback touches nothing but this record.
struct Notifier::Call {
  Notifier* notifier;
  NotificationKey key;

  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the record that show() allocated, so it is freed on each path, the cancelled one
    // included.
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    const dbus::CallEnd end = dbus::finish_call(source, result);
    // Has to come before any use of call->notifier: the destructor cancels, and this callback
    // still runs afterwards, when that pointer dangles.
    if (end.cancelled()) return;
    if (end.error) log::debug(std::string("notification not shown: ") + end.error->message);
    // After an error the reply is null, which is how notified() learns that nothing was shown.
    call->notifier->notified(call->key, end.reply.get());
  }
};

Notifier::Notifier(std::shared_ptr<SessionBus> session_bus, std::string app_name,
                   std::string identifier, std::string portal_id_prefix)
    : session_bus_(std::move(session_bus)),
      app_name_(std::move(app_name)),
      identifier_(std::move(identifier)),
      portal_id_prefix_(std::move(portal_id_prefix)),
      backend_(choose_backend()),
      cancellable_(adopt(g_cancellable_new())) {}

Notifier::~Notifier() {
  g_cancellable_cancel(cancellable_.get());
  // The subscription holds a bare `this`, so it must not outlive the object. Zero means that
  // connect() never succeeded and bus_ is still null.
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

bool Notifier::connect() {
  // The subscription id doubles as the "connected" flag, so the signals are subscribed to once
  // however many notifications are shown.
  if (subscription_ != 0) return true;
  GDBusConnection* bus = session_bus_->get();
  if (bus == nullptr) return false;
  bus_ = retain(bus);
  const bool portal = backend_ == Backend::portal;
  // The null after the interface leaves the signal name open: one subscription brings in every
  // signal of that interface, and signal() sorts them by name.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus, portal ? kPortalName : kServiceName, portal ? kPortalInterface : kServiceInterface,
      nullptr, portal ? kPortalPath : kServicePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &Notifier::on_signal, this, nullptr);
  return true;
}

// With the prefix "app-" key 7 becomes "app-7"; signal() undoes this to find the key again, so the
// two must change together.
std::string Notifier::portal_id(NotificationKey key) const {
  return portal_id_prefix_ + std::to_string(key);
}

NotificationKey Notifier::show(const DesktopNotification& notification,
                               NotificationCallbacks callbacks) {
  const NotificationKey key = next_key_++;
  // Without a bus the caller still gets a key, but no entry stands behind it: withdraw() on it
  // does nothing and no callback ever runs.
  if (!connect()) return key;
  entries_[key].callbacks = std::move(callbacks);

  GVariant* parameters = nullptr;
  const char* method = nullptr;
  if (backend_ == Backend::notification_service) {
    // A flat list of alternating actions and labels. One button ("open", "Open") gives "default",
    // "", "open", "Open".
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", std::string(kDefaultAction).c_str());
    g_variant_builder_add(&actions, "s", "");
    for (const auto& [action, label] : notification.buttons) {
      g_variant_builder_add(&actions, "s", action.c_str());
      g_variant_builder_add(&actions, "s", label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(identifier_.c_str()));
    GCharPtr body = escaped(notification.body);
    // The 0 asks for a new notification instead of replacing an earlier one, and the -1 leaves the
    // display time to the server. Both builders are consumed here.
    parameters = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, identifier_.c_str(),
                               notification.summary.c_str(), body.get(), &actions, &hints, -1);
    method = "Notify";
  } else {
    GVariantBuilder fields;
    g_variant_builder_init(&fields, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&fields, "{sv}", "title",
                          g_variant_new_string(notification.summary.c_str()));
    g_variant_builder_add(&fields, "{sv}", "body", g_variant_new_string(notification.body.c_str()));
    g_variant_builder_add(&fields, "{sv}", "default-action",
                          g_variant_new_string(std::string(kDefaultAction).c_str()));
    auto icon = adopt(g_themed_icon_new(identifier_.c_str()));
    if (GVariant* serialized = g_icon_serialize(icon.get()))
      g_variant_builder_add(&fields, "{sv}", "icon", serialized);  // sinks the floating ref
    if (!notification.buttons.empty()) {
      GVariantBuilder buttons;
      g_variant_builder_init(&buttons, G_VARIANT_TYPE("aa{sv}"));
      for (const auto& [action, label] : notification.buttons) {
        // Each button is a dictionary of its own inside the array, so it is opened and closed once
        // per round.
        g_variant_builder_open(&buttons, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&buttons, "{sv}", "label", g_variant_new_string(label.c_str()));
        g_variant_builder_add(&buttons, "{sv}", "action", g_variant_new_string(action.c_str()));
        g_variant_builder_close(&buttons);
      }
      g_variant_builder_add(&fields, "{sv}", "buttons", g_variant_builder_end(&buttons));
    }
    parameters = g_variant_new("(sa{sv})", portal_id(key).c_str(), &fields);
    method = "AddNotification";
  }
  const bool portal = backend_ == Backend::portal;
  g_dbus_connection_call(
      bus_.get(), portal ? kPortalName : kServiceName, portal ? kPortalPath : kServicePath,
      portal ? kPortalInterface : kServiceInterface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), &Call::finished, new Call{this, key});
  return key;
}

void Notifier::notified(NotificationKey key, GVariant* reply) {
  auto it = entries_.find(key);
  // Already gone: withdraw() drops a portal entry without waiting for the reply, and so does a
  // portal answer that arrives first.
  if (it == entries_.end()) return;
  if (reply == nullptr) {  // not shown: nothing will ever come of it
    entries_.erase(it);
    return;
  }
  // The portal goes by the id we chose, so its reply holds nothing to keep.
  if (backend_ != Backend::notification_service) return;
  std::uint32_t id = 0;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)"))) g_variant_get(reply, "(u)", &id);
  // Covers a reply of another type too, since id then keeps its 0. Storing 0 would make withdraw()
  // believe that the answer is still to come.
  if (id == 0) {
    entries_.erase(it);
    return;
  }
  // withdraw() was called while Notify was in flight; only now is there a number to close it by.
  if (it->second.withdrawn) {
    entries_.erase(it);
    close_on_server(id);
    return;
  }
  it->second.server_id = id;
  by_server_id_[id] = key;
}

// Nobody waits for the outcome: there is no callback, so a failure goes unnoticed. Callers drop
// their own records first.
void Notifier::close_on_server(std::uint32_t server_id) {
  g_dbus_connection_call(bus_.get(), kServiceName, kServicePath, kServiceInterface,
                         "CloseNotification", g_variant_new("(u)", server_id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), nullptr, nullptr);
}

void Notifier::withdraw(NotificationKey key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // The portal id is computed from the key, so removal need not wait for the AddNotification
  // reply.
  if (backend_ == Backend::portal) {
    g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kPortalInterface,
                           "RemoveNotification", g_variant_new("(s)", portal_id(key).c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), nullptr,
                           nullptr);
    entries_.erase(it);
    return;
  }
  if (it->second.server_id == 0) {  // Notify has not answered yet; close it when it does
    it->second.withdrawn = true;
    // Releases at once whatever the callbacks captured; the bare entry stays as a marker for
    // notified().
    it->second.callbacks = {};
    return;
  }
  // With the number forgotten first, the NotificationClosed signal that follows finds no key, so
  // on_closed does not run for a withdrawal.
  by_server_id_.erase(it->second.server_id);
  close_on_server(it->second.server_id);
  entries_.erase(it);
}

void Notifier::on_signal(GDBusConnection*, const char*, const char*, const char* interface_name,
                         const char* signal_name, GVariant* parameters, gpointer data) {
  static_cast<Notifier*>(data)->signal(interface_name, signal_name, parameters);
}

void Notifier::signal(const char* interface_name, const char* signal_name, GVariant* parameters) {
  const std::string_view name = signal_name ? signal_name : "";
  if (backend_ == Backend::portal) {
    if (name != "ActionInvoked" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssav)")))
      return;
    const char* id = nullptr;
    const char* action = nullptr;
    GVariantIter* values = nullptr;
    // The two strings are borrowed from `parameters`, while the iterator is ours and has to be
    // freed.
    g_variant_get(parameters, "(&s&sav)", &id, &action, &values);
    std::string token;
    // The platform data, where the portal gives it, carries the activation token.
    GVariant* value = nullptr;
    // The loop releases `value` on each round, so the token found in it is copied into a
    // std::string.
    while (g_variant_iter_loop(values, "v", &value)) {
      const char* found = nullptr;
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARDICT) &&
          g_variant_lookup(value, "activation-token", "&s", &found))
        token = found;
    }
    g_variant_iter_free(values);
    std::string_view text = id;
    NotificationKey key = 0;
    // An id without our prefix is not one of our notifications. Otherwise "app-7" is cut to "7"
    // and read as key 7.
    if (!text.starts_with(portal_id_prefix_)) return;
    text.remove_prefix(portal_id_prefix_.size());
    if (std::from_chars(text.data(), text.data() + text.size(), key).ec != std::errc()) return;
    // Stored before invoke(), which takes the token from the entry.
    if (auto it = entries_.find(key); it != entries_.end()) it->second.activation_token = token;
    invoke(key, action);
    // Erased by key, not by iterator, because the callback may already have withdrawn the
    // notification.
    entries_.erase(key);  // the portal takes an answered notification away
    return;
  }
  (void)interface_name;
  std::uint32_t id = 0;
  const char* text = nullptr;
  // The token comes in a signal of its own ahead of the action, so it waits in the entry until
  // invoke() picks it up.
  if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &text);
    if (auto found = by_server_id_.find(id); found != by_server_id_.end())
      entries_[found->second].activation_token = text;
  } else if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &text);
    if (auto found = by_server_id_.find(id); found != by_server_id_.end())
      invoke(found->second, text);
  } else if (name == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    // Read to match the signature; on_closed is not told the reason.
    std::uint32_t reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    if (auto found = by_server_id_.find(id); found != by_server_id_.end()) closed(found->second);
  }
}

void Notifier::invoke(NotificationKey key, std::string_view action) {
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.callbacks.on_action) return;
  // A copy: the callback may withdraw the notification, which drops the entry.
  auto on_action = it->second.callbacks.on_action;
  // A token serves one action: a second click without a new token passes an empty string.
  std::string token = std::exchange(it->second.activation_token, {});
  on_action(action, token);
}

void Notifier::closed(NotificationKey key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // Moved out so that both maps are up to date before the callback runs; it may then call show()
  // or withdraw() freely.
  auto on_closed = std::move(it->second.callbacks.on_closed);
  by_server_id_.erase(it->second.server_id);
  entries_.erase(it);
  if (on_closed) on_closed();
}

}  // namespace shell::gtk
