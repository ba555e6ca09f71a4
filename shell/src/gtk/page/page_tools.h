#pragma once
// What every window offers for its page, on the keys users expect: find in page (Ctrl+F), zoom
// (Ctrl+plus, Ctrl+minus, Ctrl+0, Ctrl+scroll) and print (Ctrl+P). None of it is reachable from
// page script; the page's own window.print() is WebKit's, which opens the same dialog.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <vector>

#include "shell/menu.h"

namespace shell::gtk {

// Returns the widget that takes the page's place as the window's child: the find bar above
// `page`, the widget that holds `web_view`. The tools bind their keys from `keys`, and they and
// their keys live as long as that widget.
[[nodiscard]] GtkWidget* add_page_tools(GtkWindow* window, WebKitWebView* web_view, GtkWidget* page,
                                        const std::vector<WindowKey>& keys);

// Carries out find, zoom or print for the window's page, as its keys would; false for another
// action or a window without tools.
bool run_page_tool(GtkWindow* window, MenuAction action);

}  // namespace shell::gtk
