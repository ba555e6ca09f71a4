#pragma once
// GTK's keyboard shortcuts window for a window, listing the keys it binds; and the About
// dialog. Both are made when first asked for and go when closed.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/menu.h"

namespace shell::gtk {

// Shows the list of `keys` over `parent`; a second call while it is open brings it forward.
void show_shortcuts_window(GtkWindow* parent, const std::vector<WindowKey>& keys);

// The About dialog, from the application's identity; `logo` may be null.
void show_about_dialog(GtkWindow* parent, const Identity& identity, GdkPaintable* logo);

}  // namespace shell::gtk
