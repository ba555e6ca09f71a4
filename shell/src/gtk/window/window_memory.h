#pragma once
// A window's size and maximised state, carried over from one run to the next in one small file
// in the user's state folder: $XDG_STATE_HOME/<application id>/window-state.

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "gtk/window/window_geometry.h"

namespace shell::gtk {

// The work area of the monitor a window opens on (the first monitor: it is not mapped yet), in
// logical units; on Wayland, which names no work area, the monitor's size.
[[nodiscard]] std::optional<Extent> work_area(GtkWindow* window);

// Opens the window as it was left, fitted to `minimum` and the work area (a missing or unreadable
// file leaves the size it has, which was meant to be `wanted`), then writes the file when a change
// has settled and when the window goes. Call before the window is shown.
void remember_window_geometry(GtkWindow* window, const std::string& application_id, Extent wanted,
                              Extent minimum);

}  // namespace shell::gtk
