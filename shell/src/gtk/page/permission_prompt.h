#pragma once
// Camera, microphone and location for the pages of the origins a window names: the user is asked
// in a prompt of the window's own, once per device for the whole run; a request that comes while
// a prompt is open waits for it. Every other origin is refused without a prompt.

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "url/url.h"

namespace shell::gtk {

class DevicePrompts {
 public:
  DevicePrompts();
  DevicePrompts(const DevicePrompts&) = delete;
  DevicePrompts& operator=(const DevicePrompts&) = delete;
  ~DevicePrompts();

  // Before the web view loads anything. `product_name` speaks in the prompt; with no origins,
  // every request is refused.
  void attach(GtkWindow* window, WebKitWebView* web_view, const std::vector<url::Url>& origins,
              const std::string& product_name);

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace shell::gtk
