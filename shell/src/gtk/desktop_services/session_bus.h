#pragma once
// The desktop's services on the session bus: their names, written once, and the one connection
// that the notifications, the downloads and the colour scheme share, taken when the first of
// them needs it.

#include <functional>
#include <memory>

#include <gio/gio.h>

#include "gtk/glib_ptr.h"
#include "gtk/gobject_ptr.h"

namespace shell::gtk {

namespace dbus {

// The desktop portal, for a sandboxed program and for the desktop's settings.
inline constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
inline constexpr const char* portal_settings = "org.freedesktop.portal.Settings";
inline constexpr const char* portal_notification = "org.freedesktop.portal.Notification";

// The desktop's own notification service (name and interface are the same).
inline constexpr const char* notifications_name = "org.freedesktop.Notifications";
inline constexpr const char* notifications_path = "/org/freedesktop/Notifications";

// The file manager's (name and interface are the same).
inline constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
inline constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";

// How a g_dbus_connection_call ended: its reply, or its error.
struct CallEnd {
  GVariantPtr reply;
  GErrorPtr error;
  // Cancelled: whoever made the call is going, and its record is all the callback may touch.
  [[nodiscard]] bool cancelled() const {
    return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
  }
};
[[nodiscard]] CallEnd finish_call(GObject* source, GAsyncResult* result);

}  // namespace dbus

class SessionBus : public std::enable_shared_from_this<SessionBus> {
 public:
  using Ready = std::function<void(GDBusConnection*)>;

  // The connection, taken now when it is not there yet; nullptr when there is none (said once
  // in the debug log).
  [[nodiscard]] GDBusConnection* get();
  // Calls `ready` with the connection once it is there, without waiting for it (at once when
  // it is there already). Never called when there is none, or once `cancellable` is cancelled.
  void when_ready(GCancellable* cancellable, Ready ready);

 private:
  struct Pending;
  void failed(const GError* error);

  GObjectPtr<GDBusConnection> bus_;
  bool failed_ = false;
};

}  // namespace shell::gtk
