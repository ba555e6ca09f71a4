// The GTK platform's windows as an X11 desktop with a window manager shows them: what the
// window manager has made of each (minimised, active, the startup id it came forward with),
// read from the X server rather than from GTK, so that a test sees what the user sees.

#include <memory>
#include <string>
#include <vector>

#include "desktop.h"
#include "shell/gtk/gtk_platform.h"

// X11's headers last: their macros (Status, None, Bool) would reach the shell's.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

namespace shell::contract {
namespace {

using XWindow = ::Window;  // not the shell's

[[nodiscard]] GtkWindow* find_window(std::string_view label) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    const char* title = gtk_window_get_title(window);
    const bool found = title != nullptr && label == title;
    g_object_unref(window);  // the list keeps it
    if (found) return window;
  }
  return nullptr;
}

[[nodiscard]] Display* x_display() {
  return gdk_x11_display_get_xdisplay(GDK_X11_DISPLAY(gdk_display_get_default()));
}

[[nodiscard]] XWindow x_window(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return 0;
  return gdk_x11_surface_get_xid(surface);
}

[[nodiscard]] Atom atom(const char* name) {
  return XInternAtom(x_display(), name, False);
}

// The property's items: bytes for format 8, longs for 32.
template <class Item>
[[nodiscard]] std::vector<Item> property(XWindow window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Item> items;
  if (XGetWindowProperty(x_display(), window, atom(name), 0, 1024, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) != Success)
    return items;
  if (data != nullptr && type != 0 && format == int(sizeof(Item) == 1 ? 8 : 32)) {
    const auto* begin = reinterpret_cast<const Item*>(data);
    items.assign(begin, begin + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

[[nodiscard]] bool has_state(XWindow window, const char* state) {
  const Atom wanted = atom(state);
  for (unsigned long item : property<unsigned long>(window, "_NET_WM_STATE"))
    if (item == wanted) return true;
  return false;
}

[[nodiscard]] bool gdk_says_minimized(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface != nullptr && GDK_IS_TOPLEVEL(surface) &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

class X11Desktop final : public Desktop {
 public:
  void minimize(std::string_view label) override {
    if (GtkWindow* window = find_window(label)) gtk_window_minimize(window);
  }
  void hide(std::string_view label) override {
    if (GtkWindow* window = find_window(label)) gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  }

  WindowLook look(std::string_view label) override {
    GtkWindow* window = find_window(label);
    if (window == nullptr) return {};
    WindowLook look;
    look.exists = true;
    look.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    const XWindow xid = x_window(window);
    if (xid == 0) {
      look.settled = false;
      return look;
    }
    look.minimized = has_state(xid, "_NET_WM_STATE_HIDDEN");
    // The platform decides by GDK's state, which follows the window manager's a little later.
    look.settled = look.minimized == gdk_says_minimized(window);
    const std::vector<unsigned long> active =
        property<unsigned long>(XDefaultRootWindow(x_display()), "_NET_ACTIVE_WINDOW");
    look.focused = !active.empty() && active.front() == xid;
    const std::vector<char> id = property<char>(xid, "_NET_STARTUP_ID");
    if (!id.empty()) look.token = std::string(id.begin(), id.end());
    return look;
  }

  std::function<bool()> round_trip(std::string_view label) override {
    // openbox carries out client messages in order: once it has toggled "above" on this window,
    // it has acted on every request the program sent before.
    GtkWindow* window = find_window(label);
    const XWindow xid = window ? x_window(window) : 0;
    if (xid == 0) return [] { return false; };
    const bool above = has_state(xid, "_NET_WM_STATE_ABOVE");
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = atom("_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // toggle
    event.xclient.data.l[1] = static_cast<long>(atom("_NET_WM_STATE_ABOVE"));
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(x_display(), XDefaultRootWindow(x_display()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x_display());
    return [xid, above] { return has_state(xid, "_NET_WM_STATE_ABOVE") != above; };
  }
};

Subject make() {
  return {shell::gtk::make_platform(), std::make_unique<X11Desktop>()};
}

}  // namespace

const PlatformKind gtk_platform{"gtk", &make};

}  // namespace shell::contract
