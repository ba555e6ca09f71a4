/*
 * Lays a link address, a zoom level and a progress bar over a web view, each driven by the view's
 * own signals. One heap-allocated state struct is shared by the handlers and timers as a raw
 * pointer. It belongs to the overlay widget's "destroy" handler, which stops the timers and
 * disconnects the signals before freeing it. Zoom and progress each have one timer at most, its id
 * kept in the struct and 0 when none is pending.
 */
#include "gtk/page/page_overlays.h"

#include <memory>
#include <string>

#include "gtk/gobject_ptr.h"
#include "shell/log.h"
#include "shell/menu.h"

namespace shell::gtk {
namespace {

// How long the zoom level stays up after the last change.
constexpr guint kZoomShownMilliseconds = 1000;
// Loads that end sooner show no progress bar at all: a bar that flashes up reads as flicker.
constexpr guint kProgressDelayMilliseconds = 100;

constexpr const char* kStyle =
    ".page-status { padding: 3px 8px; border-radius: 0 6px 0 0; font-size: smaller; }"
    ".page-zoom { padding: 8px 16px; border-radius: 12px; font-size: larger; }"
    "progressbar.page-progress trough { min-height: 3px; background: none; border: none; }"
    "progressbar.page-progress progress { min-height: 3px; border-radius: 0; }";

// The widget pointers are borrowed: the overlay owns those children, so they are not to be used
// once it is destroyed.
struct PageOverlays {
  GObjectPtr<WebKitWebView> web_view;  // held, to disconnect from when the overlay goes
  GObjectPtr<GtkEventController> motion;
  GtkWidget* status = nullptr;  // the hovered link's address
  GtkWidget* zoom = nullptr;
  GtkWidget* progress = nullptr;
  guint zoom_source = 0;
  guint progress_source = 0;
  bool first_load_done = false;  // the first page has the window's own loading state
  bool loading = false;
};

// Zeroing the id makes a second call do nothing. A timer that ends by itself has to zero its own
// id, or this would remove a source that no longer exists.
void cancel(guint& source) {
  if (source != 0) g_source_remove(source);
  source = 0;
}

// Labels start hidden, and the handlers show them once they have text.
GtkWidget* make_label(const char* style_class, GtkAlign halign, GtkAlign valign) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_widget_add_css_class(label, style_class);
  // GTK's own on-screen-display look, in light and dark.
  gtk_widget_add_css_class(label, "osd");
  gtk_widget_set_halign(label, halign);
  gtk_widget_set_valign(label, valign);
  gtk_widget_set_can_target(label, FALSE);  // the pointer still reaches the page below
  gtk_widget_set_visible(label, FALSE);
  return label;
}

// Hover -----------------------------------------------------------------------------------------

void hide_status(PageOverlays& overlays) {
  if (!gtk_widget_get_visible(overlays.status)) return;
  gtk_widget_set_visible(overlays.status, FALSE);
  log::debug("page: link address hidden");
}

void on_mouse_target(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
  auto& overlays = *static_cast<PageOverlays*>(data);
  const char* uri = webkit_hit_test_result_context_is_link(hit)
                        ? webkit_hit_test_result_get_link_uri(hit)
                        : nullptr;
  // The signal also comes for targets that are not links, which is how the address goes away when
  // the pointer moves off one.
  if (uri == nullptr || *uri == '\0') {
    hide_status(overlays);
    return;
  }
  gtk_label_set_text(GTK_LABEL(overlays.status), uri);
  // Tested before the label is made visible, so moving straight from one link to another changes
  // the text without a log line.
  if (!gtk_widget_get_visible(overlays.status)) log::debug("page: link address shown");
  gtk_widget_set_visible(overlays.status, TRUE);
}

void on_leave(GtkEventControllerMotion*, gpointer data) {
  hide_status(*static_cast<PageOverlays*>(data));
}

// Zoom ------------------------------------------------------------------------------------------

void on_zoom_level(GObject*, GParamSpec*, gpointer data) {
  auto& overlays = *static_cast<PageOverlays*>(data);
  const std::string text = zoom_percent(webkit_web_view_get_zoom_level(overlays.web_view.get()));
  gtk_label_set_text(GTK_LABEL(overlays.zoom), text.c_str());
  gtk_widget_set_visible(overlays.zoom, TRUE);
  // Every change starts the wait afresh: with changes at 0 and 600 ms, the level disappears at
  // 1600 ms.
  cancel(overlays.zoom_source);
  overlays.zoom_source = g_timeout_add(
      kZoomShownMilliseconds,
      [](gpointer raw) -> gboolean {
        auto& self = *static_cast<PageOverlays*>(raw);
        // This source ends with the return below, so its id must be forgotten before the next zoom
        // change calls cancel.
        self.zoom_source = 0;
        gtk_widget_set_visible(self.zoom, FALSE);
        return G_SOURCE_REMOVE;
      },
      &overlays);
}

// Progress --------------------------------------------------------------------------------------

void show_progress(PageOverlays& overlays) {
  // Reads the current estimate at each call, so the bar is already at the right place when the
  // delay ends and it first appears.
  gtk_progress_bar_set_fraction(
      GTK_PROGRESS_BAR(overlays.progress),
      webkit_web_view_get_estimated_load_progress(overlays.web_view.get()));
  if (!gtk_widget_get_visible(overlays.progress)) log::debug("page: loading, progress shown");
  gtk_widget_set_visible(overlays.progress, TRUE);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& overlays = *static_cast<PageOverlays*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    overlays.loading = true;
    // Until one load has finished the window's loading state stands in for the bar, so no timer is
    // started.
    if (!overlays.first_load_done) return;
    // A load that starts while an earlier one is still in its delay gets a full delay of its own.
    cancel(overlays.progress_source);
    overlays.progress_source = g_timeout_add(
        kProgressDelayMilliseconds,
        [](gpointer raw) -> gboolean {
          auto& self = *static_cast<PageOverlays*>(raw);
          self.progress_source = 0;
          if (self.loading) show_progress(self);
          return G_SOURCE_REMOVE;
        },
        &overlays);
    return;
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    overlays.loading = false;
    overlays.first_load_done = true;
    // A load that ends after 80 ms is caught here, before its 100 ms timer fires, and the bar
    // stays hidden.
    cancel(overlays.progress_source);
    if (gtk_widget_get_visible(overlays.progress)) log::debug("page: loaded, progress hidden");
    gtk_widget_set_visible(overlays.progress, FALSE);
  }
}

void on_progress(GObject*, GParamSpec*, gpointer data) {
  auto& overlays = *static_cast<PageOverlays*>(data);
  // Updates a bar that is already up but does not reveal it. Showing it here would defeat the
  // delay and the first-load rule in on_load_changed.
  if (gtk_widget_get_visible(overlays.progress)) show_progress(overlays);
}

// Assembly --------------------------------------------------------------------------------------

void add_style(GtkWidget* widget) {
  // One provider for the process, given to each display once.
  static const GObjectPtr<GtkCssProvider> provider = [] {
    auto made = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(made.get(), kStyle, -1);
    return made;
  }();
  GdkDisplay* display = gtk_widget_get_display(widget);
  constexpr const char* kStyled = "shell-page-overlays-styled";
  // The mark is kept on the display itself, so a second window on the same display does not add
  // the provider again.
  if (g_object_get_data(G_OBJECT(display), kStyled) != nullptr) return;
  g_object_set_data(G_OBJECT(display), kStyled, GINT_TO_POINTER(1));
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Takes back the ownership that add_page_overlays released. The unique_ptr frees the struct at the
// end of the function, after the timers and signals that point to it are gone, and the references
// to the web view and controller are dropped with it.
void on_overlay_destroy(GtkWidget*, gpointer data) {
  std::unique_ptr<PageOverlays> overlays(static_cast<PageOverlays*>(data));
  cancel(overlays->zoom_source);
  cancel(overlays->progress_source);
  g_signal_handlers_disconnect_by_data(overlays->web_view.get(), overlays.get());
  g_signal_handlers_disconnect_by_data(overlays->motion.get(), overlays.get());
}

}  // namespace

GtkWidget* add_page_overlays(WebKitWebView* web_view) {
  auto overlays = std::make_unique<PageOverlays>();
  overlays->web_view = retain(web_view);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(web_view));
  add_style(overlay);

  overlays->status = make_label("page-status", GTK_ALIGN_START, GTK_ALIGN_END);
  // Cutting in the middle keeps both the start of a long address, with its host, and its end in
  // sight.
  gtk_label_set_ellipsize(GTK_LABEL(overlays->status), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(overlays->status), 80);
  overlays->zoom = make_label("page-zoom", GTK_ALIGN_CENTER, GTK_ALIGN_CENTER);
  overlays->progress = gtk_progress_bar_new();
  gtk_widget_add_css_class(overlays->progress, "page-progress");
  gtk_widget_set_valign(overlays->progress, GTK_ALIGN_START);
  gtk_widget_set_can_target(overlays->progress, FALSE);
  gtk_widget_set_visible(overlays->progress, FALSE);
  // Later overlays are drawn above earlier ones, so the link address ends up on top.
  for (GtkWidget* child : {overlays->progress, overlays->zoom, overlays->status})
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), child);

  PageOverlays* raw = overlays.get();
  g_signal_connect(web_view, "mouse-target-changed", G_CALLBACK(&on_mouse_target), raw);
  g_signal_connect(web_view, "notify::zoom-level", G_CALLBACK(&on_zoom_level), raw);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(&on_load_changed), raw);
  g_signal_connect(web_view, "notify::estimated-load-progress", G_CALLBACK(&on_progress), raw);
  // The page says nothing when the pointer leaves the web view; the address goes with it.
  GtkEventController* motion = gtk_event_controller_motion_new();
  // Adding the controller below gives the first reference to the web view. This second one keeps
  // it valid for the disconnect in on_overlay_destroy, even if the view has let go of it by then.
  raw->motion = retain(motion);
  g_signal_connect(motion, "leave", G_CALLBACK(&on_leave), raw);
  gtk_widget_add_controller(GTK_WIDGET(web_view), motion);

  // From here the struct belongs to the "destroy" handler.
  g_signal_connect(overlay, "destroy", G_CALLBACK(&on_overlay_destroy), overlays.release());
  return overlay;
}

}  // namespace shell::gtk
