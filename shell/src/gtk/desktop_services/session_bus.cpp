/*
 * Hands out the session bus connection, blocking through get() or later through when_ready(), and
 * remembers the outcome for both. A connection is kept in bus_; the first failure sets failed_,
 * after which no new attempt is started.
 */
#include "gtk/desktop_services/session_bus.h"

#include <string>

#include "shell/log.h"

namespace shell::gtk {

struct SessionBus::Pending {
  // Keeps the SessionBus alive until the answer arrives.
  std::shared_ptr<SessionBus> owner;
  Ready ready;

  static void finished(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
    GErrorPtr error(raw);
    // A cancelled wait says nothing about the bus, so failed_ stays unset and `ready` is not
    // called.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    SessionBus& owner = *pending->owner;
    if (!bus) {
      owner.failed(error.get());
      return;
    }
    // Every taker of the session bus gets GLib's one shared connection.
    if (!owner.bus_) owner.bus_ = retain(bus.get());
    pending->ready(bus.get());
  }
};

dbus::CallEnd dbus::finish_call(GObject* source, GAsyncResult* result) {
  GError* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  return {std::move(reply), GErrorPtr(raw)};
}

GDBusConnection* SessionBus::get() {
  if (!bus_ && !failed_) {
    GError* raw = nullptr;
    bus_ = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!bus_) failed(error.get());
  }
  return bus_.get();
}

void SessionBus::when_ready(GCancellable* cancellable, Ready ready) {
  if (bus_) {
    // Runs before when_ready() returns if the connection is already there.
    ready(bus_.get());
    return;
  }
  // `ready` is dropped uncalled; callers get no word of a failure.
  if (failed_) return;
  g_bus_get(G_BUS_TYPE_SESSION, cancellable, &Pending::finished,
            std::make_unique<Pending>(Pending{shared_from_this(), std::move(ready)}).release());
}

void SessionBus::failed(const GError* error) {
  if (failed_) return;
  failed_ = true;
  log::debug(std::string("no session bus: ") + (error ? error->message : "no reason given"));
}

}  // namespace shell::gtk
