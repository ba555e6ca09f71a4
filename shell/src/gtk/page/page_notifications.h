#pragma once
// The Web Notifications API for the origins a window names, and for no other origin or frame:
// those origins hold the permission from the start, without a prompt; every request of any other
// origin is denied. Their notifications are shown on the desktop, and a click on one brings the
// window forward and runs the page's click handler.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <webkit/webkit.h>

#include "gtk/desktop_services/notifications.h"
#include "url/url.h"

namespace shell::gtk {

// Restores and focuses the web view's window; the token, when there is one, is the notification
// service's proof of the user's click (Wayland activation).
using BringForward = std::function<void(const std::string& activation_token)>;

class PageNotifications {
 public:
  explicit PageNotifications(std::weak_ptr<Notifier> notifier);
  PageNotifications(const PageNotifications&) = delete;
  PageNotifications& operator=(const PageNotifications&) = delete;
  ~PageNotifications();

  // Before the web view loads anything. With no origins, every page is denied.
  void attach(WebKitWebView* web_view, const std::vector<url::Url>& origins,
              BringForward bring_forward);

 private:
  void seed(WebKitWebContext* context) const;
  static void on_initialize_permissions(WebKitWebContext* context, gpointer data);

  std::weak_ptr<Notifier> notifier_;
  std::set<std::string> granted_;  // serialised origins, of every window
  bool seeding_connected_ = false;
};

}  // namespace shell::gtk
