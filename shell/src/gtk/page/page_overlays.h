#pragma once
// What lies over the page without taking room from it: the address of the link under the
// pointer (bottom left, as browsers show it), the zoom level for a moment after it changes, and
// a thin progress bar at the top edge while a page after the first loads slowly.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace shell::gtk {

// Returns the widget that takes the web view's place: an overlay holding it. The overlays live
// as long as that widget.
[[nodiscard]] GtkWidget* add_page_overlays(WebKitWebView* web_view);

}  // namespace shell::gtk
