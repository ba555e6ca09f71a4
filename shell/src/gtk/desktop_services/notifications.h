#pragma once
// Desktop notifications: a client of the desktop's notification service
// (org.freedesktop.Notifications), or of the notification portal when the program runs
// sandboxed, shared by the web pages' notifications and the download notices. Nothing connects
// until the first notification.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "gtk/desktop_services/session_bus.h"
#include "gtk/gobject_ptr.h"

namespace shell::gtk {

// The action of a click on the notification itself.
inline constexpr std::string_view kDefaultAction = "default";

struct DesktopNotification {
  std::string summary;
  std::string body;  // plain text
  // Buttons besides the click on the notification itself: (action, label).
  std::vector<std::pair<std::string, std::string>> buttons;
};

struct NotificationCallbacks {
  // kDefaultAction for a click on the notification, otherwise a button's action. The token, when
  // the service gave one, lets the window take the focus where that needs a token (Wayland).
  std::function<void(std::string_view action, const std::string& activation_token)> on_action;
  // Dismissed, expired or closed by the service.
  std::function<void()> on_closed;
};

using NotificationKey = std::uint64_t;

class Notifier {
 public:
  enum class Backend { notification_service, portal };

  // `identifier` names the desktop entry and the icon; the portal's ids for our notifications
  // start with `portal_id_prefix`.
  Notifier(std::shared_ptr<SessionBus> session_bus, std::string app_name, std::string identifier,
           std::string portal_id_prefix);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  ~Notifier();

  // Shows it; failures are logged and nothing else happens.
  NotificationKey show(const DesktopNotification& notification, NotificationCallbacks callbacks);
  // Takes it off the desktop; none of its callbacks runs afterwards.
  void withdraw(NotificationKey key);
  // The session bus, connected on first use; nullptr when there is none.
  [[nodiscard]] GDBusConnection* session_bus() { return session_bus_->get(); }

 private:
  struct Entry {
    NotificationCallbacks callbacks;
    std::uint32_t server_id = 0;  // notification service: known once Notify has answered
    bool withdrawn = false;
    std::string activation_token;
  };
  struct Call;

  [[nodiscard]] bool connect();
  void notified(NotificationKey key, GVariant* reply);
  void close_on_server(std::uint32_t server_id);
  void signal(const char* interface_name, const char* signal_name, GVariant* parameters);
  void invoke(NotificationKey key, std::string_view action);
  void closed(NotificationKey key);
  [[nodiscard]] std::string portal_id(NotificationKey key) const;

  static void on_signal(GDBusConnection*, const char* sender, const char* path,
                        const char* interface_name, const char* signal_name, GVariant* parameters,
                        gpointer data);

  std::shared_ptr<SessionBus> session_bus_;
  std::string app_name_;
  std::string identifier_;
  std::string portal_id_prefix_;
  Backend backend_;
  GObjectPtr<GDBusConnection> bus_;  // once connected
  GObjectPtr<GCancellable> cancellable_;
  unsigned subscription_ = 0;
  NotificationKey next_key_ = 1;
  std::map<NotificationKey, Entry> entries_;
  std::map<std::uint32_t, NotificationKey> by_server_id_;
};

}  // namespace shell::gtk
