#pragma once
// A window's downloads at a glance: while any runs, a small panel with its name (or how many
// there are) and a bar of their progress; nothing otherwise. One self-contained widget, to be
// placed where the window has room: over the page's top-right corner, or in a header bar.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "gtk/desktop_services/downloads.h"

namespace shell::gtk {

// The indicator of `web_view`'s downloads. `downloads` must outlive the widget.
[[nodiscard]] GtkWidget* create_download_indicator(Downloads& downloads, WebKitWebView* web_view);

// `page` with `indicator` over its top-right corner.
[[nodiscard]] GtkWidget* over_top_right_corner(GtkWidget* page, GtkWidget* indicator);

}  // namespace shell::gtk
