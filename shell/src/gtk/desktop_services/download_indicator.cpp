/*
 * Builds the panel that shows a web view's running downloads. The Indicator record is attached to
 * the panel and holds its label, bar and watch; Downloads reports progress through the watch
 * callback, which redraws the panel by way of show. The panel's destroy signal ends the watch, and
 * the record is freed later, with the panel itself.
 */
#include "gtk/desktop_services/download_indicator.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace shell::gtk {
namespace {

constexpr const char* kStateKey = "vantrel-download-indicator";

struct Indicator {
  Downloads* downloads = nullptr;
  // Zero while no watch is held.
  unsigned watch = 0;
  GtkWidget* label = nullptr;
  GtkWidget* bar = nullptr;

  void show(GtkWidget* panel, const DownloadProgress& progress) const {
    gtk_widget_set_visible(panel, progress.running > 0);
    // The hidden panel keeps its old text, which is replaced before it is next seen.
    if (progress.running == 0) return;
    std::string text = progress.running == 1
                           ? "Downloading " + progress.name
                           : "Downloading " + std::to_string(progress.running) + " files";
    // One file "a.zip" with a share of 0.5 reads "Downloading a.zip – 50 %". Without a share the
    // text ends before the dash and the bar is hidden.
    if (progress.share)
      text += " \u2013 " + std::to_string(std::lround(*progress.share * 100)) + " %";
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_widget_set_tooltip_text(panel, text.c_str());
    gtk_widget_set_visible(bar, progress.share.has_value());
    if (progress.share) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), *progress.share);
  }
};

}  // namespace

GtkWidget* create_download_indicator(Downloads& downloads, WebKitWebView* web_view) {
  GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_add_css_class(panel, "osd");
  gtk_widget_add_css_class(panel, "download-indicator");
  gtk_widget_set_can_target(panel, FALSE);  // the page under it keeps its clicks
  // Released to a bare pointer because the panel becomes the owner below, through its object data.
  auto* indicator = std::make_unique<Indicator>(
                        Indicator{&downloads, 0, gtk_label_new(nullptr), gtk_progress_bar_new()})
                        .release();
  gtk_label_set_ellipsize(GTK_LABEL(indicator->label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(indicator->label), 40);
  gtk_box_append(GTK_BOX(panel), indicator->label);
  gtk_box_append(GTK_BOX(panel), indicator->bar);
  for (auto side : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom,
                    &gtk_widget_set_margin_start, &gtk_widget_set_margin_end})
    side(panel, 8);
  gtk_widget_set_visible(panel, FALSE);
  // Runs when the panel is finalized, which is after its destroy signal, so the handler below
  // still finds the record.
  g_object_set_data_full(G_OBJECT(panel), kStateKey, indicator, [](gpointer data) {
    std::unique_ptr<Indicator>(static_cast<Indicator*>(data));
  });
  // At destroy, before the widget is taken apart: no progress reaches it afterwards.
  g_signal_connect(panel, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* gone = static_cast<Indicator*>(data);
                     // Exchanging the id for zero keeps the same watch from being ended twice if
                     // the signal is emitted again.
                     gone->downloads->unwatch(std::exchange(gone->watch, 0));
                   }),
                   indicator);
  // Comes last, so that the widgets and the destroy handler are in place before any progress
  // arrives. The callback's bare pointers hold because destroy ends the watch.
  indicator->watch = downloads.watch(
      web_view,
      [panel, indicator](const DownloadProgress& progress) { indicator->show(panel, progress); });
  return panel;
}

// The page is the overlay's main child and sets its size; the indicator floats above without
// taking room from it.
GtkWidget* over_top_right_corner(GtkWidget* page, GtkWidget* indicator) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), page);
  gtk_widget_set_halign(indicator, GTK_ALIGN_END);
  gtk_widget_set_valign(indicator, GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), indicator);
  return overlay;
}

}  // namespace shell::gtk
