#pragma once
// Bringing a window forward with the activation token of the user's action that asked for it.
// On Wayland a window comes forward only with such a token, and GTK cannot make one of its own
// without an input event of the program's: it must be the launch's. On X11 a launch's startup id
// carries the time of the user's action and ends the launcher's start-up feedback.

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace shell::gtk {

// Brings a window that is on screen forward and focuses it, with `token` when there is one.
void present(GtkWindow* window, const std::optional<std::string>& token);

// Shows a new window; with a token it is also brought forward with it, as soon as the display
// server can act on it.
void show(GtkWindow* window, std::optional<std::string> token);

}  // namespace shell::gtk
