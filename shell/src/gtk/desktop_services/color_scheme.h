#pragma once
// Follows the desktop's light or dark preference (the Settings portal's
// org.freedesktop.appearance color-scheme): read once the bus is there, without holding up the
// start, and followed while the program runs. The window's own parts and the pages'
// prefers-color-scheme both follow GtkSettings' gtk-application-prefer-dark-theme, which WebKit
// reads. Without a portal nothing changes.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "gtk/desktop_services/color_scheme_value.h"
#include "gtk/desktop_services/session_bus.h"
#include "gtk/gobject_ptr.h"

namespace shell::gtk {

class ColorSchemeFollower {
 public:
  // Asks for nothing until the bus answers: GTK's settings, whose first use costs tens of
  // milliseconds, are the window's by then.
  explicit ColorSchemeFollower(SessionBus& session_bus);
  ColorSchemeFollower(const ColorSchemeFollower&) = delete;
  ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;
  ~ColorSchemeFollower();

 private:
  struct Call;

  void connected(GDBusConnection* bus);
  void read(const char* method);
  void answered(const char* method, GVariant* reply, GError* error);
  void apply(ColorScheme scheme);

  static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*,
                                 const char*, GVariant* parameters, gpointer data);

  GObjectPtr<GtkSettings> settings_;  // from the first answer on
  bool initially_dark_ = false;
  bool changed_ = false;  // a change has come in: an answer to the first read is stale
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> bus_;
  unsigned subscription_ = 0;
};

}  // namespace shell::gtk
