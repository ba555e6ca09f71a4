#pragma once
// The page's own dialogs (alert, confirm, prompt, and the question before it is left) as dialogs
// of the window's own, titled with the product's name rather than with the page's address.

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace shell::gtk {

// Told when the user chose to stay on a page that asked before being left.
using StayedOnPage = std::function<void()>;

// For the web view's life; the dialogs go with the window.
void show_script_dialogs_natively(GtkWindow* window, WebKitWebView* web_view,
                                  const std::string& product_name, StayedOnPage stayed);

}  // namespace shell::gtk
