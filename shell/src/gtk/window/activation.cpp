#include "gtk/window/activation.h"

#include <gdk/wayland/gdkwayland.h>

#include <memory>
#include <utility>

#include "gtk/window/x11_time.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

[[nodiscard]] bool on_wayland(GtkWindow* window) {
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
}

// A new window waiting for its first frame, after which the compositor has mapped it.
struct FirstFrame {
  GWeakRef window;
  std::string token;
  gulong handler = 0;

  FirstFrame(GtkWindow* w, std::string t) : token(std::move(t)) { g_weak_ref_init(&window, w); }
  ~FirstFrame() { g_weak_ref_clear(&window); }
  FirstFrame(const FirstFrame&) = delete;
  FirstFrame& operator=(const FirstFrame&) = delete;
};

void on_after_paint(GdkFrameClock* clock, gpointer data) {
  auto* waiting = static_cast<FirstFrame*>(data);
  // GDK's own handler, connected when the surface was made, has committed the frame by now, so
  // the activation reaches the compositor after the window's first buffer.
  if (auto* window = static_cast<GtkWindow*>(g_weak_ref_get(&waiting->window))) {
    present(window, waiting->token);
    g_object_unref(window);
  }
  g_signal_handler_disconnect(clock, waiting->handler);  // frees `waiting`
}

}  // namespace

void present(GtkWindow* window, const std::optional<std::string>& token) {
  if (token) {
    log::debug("bringing a window forward with an activation token");
    if (on_wayland(window)) {
      // gtk_window_present uses a token set on the display, once, instead of asking the
      // compositor for one, which it would refuse.
      gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(GTK_WIDGET(window)),
                                                      token->c_str());
      gtk_window_present(window);
      return;
    }
    // X11: the id's time stamps the window's user time and its launch feedback ends.
    gtk_window_set_startup_id(window, token->c_str());
  }
  gtk_window_present_with_time(window, server_time(window));
}

void show(GtkWindow* window, std::optional<std::string> token) {
  const bool wayland = on_wayland(window);
  // X11: GTK takes the user time from the id as the window maps.
  if (token && !wayland) gtk_window_set_startup_id(window, token->c_str());
  gtk_window_present(window);
  if (!token || !wayland) return;
  // sway and others ignore an activation of a surface they have not mapped yet, and mapping
  // waits for the first frame.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkFrameClock* clock = surface ? gdk_surface_get_frame_clock(surface) : nullptr;
  if (clock == nullptr) return;
  auto waiting = std::make_unique<FirstFrame>(window, std::move(*token));
  FirstFrame* raw = waiting.get();
  raw->handler = g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(on_after_paint), waiting.release(),
      [](gpointer data, GClosure*) { std::unique_ptr<FirstFrame>(static_cast<FirstFrame*>(data)); },
      GConnectFlags(0));
}

}  // namespace shell::gtk
