#pragma once
// Kept apart so that Xlib's macros stay out of the rest of the platform.

#include <gtk/gtk.h>

namespace shell::gtk {

// The X server's current time for `window`'s surface, or GDK_CURRENT_TIME off X11 or before the
// window is realized. Window managers with focus-stealing prevention want a real timestamp.
[[nodiscard]] guint32 server_time(GtkWindow* window);

}  // namespace shell::gtk
