/*
 * Asks the X server for its time, after checking that the window has an X11 surface.
 */
#include "gtk/window/x11_time.h"

#include <gdk/x11/gdkx.h>

namespace shell::gtk {

guint32 server_time(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(surface);
}

}  // namespace shell::gtk
