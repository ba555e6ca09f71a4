#pragma once
// A window's size and maximised state, carried over from one run to the next in one small file
// in the user's state folder: $XDG_STATE_HOME/<application id>/window-state.

#include <string>

#include <gtk/gtk.h>

#include "gtk/window/window_geometry.h"

namespace shell::gtk {

// Opens the window as it was left, fitted to `minimum` and the screen (a missing or unreadable
// file leaves the size it has), then writes the file when a change has settled and when the
// window goes. Call before the window is shown.
void remember_window_geometry(GtkWindow* window, const std::string& application_id, Extent minimum);

}  // namespace shell::gtk
