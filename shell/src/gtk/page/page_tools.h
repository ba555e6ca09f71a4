#pragma once
// What every window offers for its page, on the keys users expect: find in page (Ctrl+F), zoom
// (Ctrl+plus, Ctrl+minus, Ctrl+0, Ctrl+scroll) and print (Ctrl+P). None of it is reachable from
// page script; the page's own window.print() is WebKit's, which opens the same dialog.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace shell::gtk {

// Returns the widget that takes the web view's place as the window's child: the find bar above
// the web view. The tools and their keys live as long as that widget.
[[nodiscard]] GtkWidget* add_page_tools(GtkWindow* window, WebKitWebView* web_view);

}  // namespace shell::gtk
