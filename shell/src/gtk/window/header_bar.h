#pragma once
// The window's title bar: GTK's header bar with the window's title and the primary menu. The
// menu's popover is made the first time it opens, so a window whose user never opens it pays
// for one button.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <vector>

#include "gtk/window/window_geometry.h"
#include "shell/menu.h"

namespace shell::gtk {

using MenuChoice = std::function<void(GtkWindow*, MenuAction)>;

// Makes the header bar the window's title bar. Choosing an item calls `choose` with the window;
// the zoom row follows `web_view`'s level. Returns the header bar (owned by the window).
GtkWidget* add_header_bar(GtkWindow* window, WebKitWebView* web_view,
                          std::vector<PrimaryMenuSection> sections, MenuChoice choose);

// What the window adds around its child: the title bar and the frame GTK draws itself, so that
// a size meant for the page can be made the window's. Measured before the window shows.
[[nodiscard]] Extent frame_around_child(GtkWindow* window);

}  // namespace shell::gtk
