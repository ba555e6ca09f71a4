#pragma once
// Keeps a window's web view from leaving the user stuck: a native loading state until the first
// page commits, the window's own page for a main-frame load that fails (trying again by itself
// where that can help), a reload when the engine's web process ends, and the reload and history
// keys and mouse buttons. Every navigation it starts goes through the navigation hook like any
// other; loading its own page is no navigation and asks none.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <string>
#include <vector>

#include "gtk/gobject_ptr.h"
#include "gtk/page/recovery_policy.h"
#include "shell/menu.h"

namespace shell::gtk {

class PageRecovery {
 public:
  struct Settings {
    std::string product_name;
    // How long a main-frame load may wait for its response before it counts as timed out.
    std::chrono::milliseconds load_timeout;
    // The window's keys; reload, back and forward are bound here.
    std::vector<WindowKey> keys;
  };

  // Wraps the window's child, which holds `web_view`, in an overlay that shows the loading state.
  PageRecovery(GtkWindow* window, WebKitWebView* web_view, Settings settings);
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  // Reload, back or forward, as their keys do; false for another action or a window without it.
  static bool run(GtkWindow* window, MenuAction action);

 private:
  void show_page(Failure failure, const std::string& uri, const std::string& technical);
  void retry_now();
  void reload();
  void go(int steps);
  void load_changed(WebKitLoadEvent event);
  [[nodiscard]] bool load_failed(const char* uri, const GError* error);
  void tls_failed(const char* uri, GTlsCertificateFlags errors);
  void process_ended(WebKitWebProcessTerminationReason reason);
  void network_changed(bool available);
  void watch_network();
  void hide_loading_state();
  void cancel_timer(guint& source);
  // What our own page says: the seconds to the next try, or that a try is under way.
  enum class TryState { waiting, trying };
  void show_try_state(TryState state, const std::string& text);
  void count_down();

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                 gpointer data);
  static gboolean on_tls_failed(WebKitWebView*, char* uri, GTlsCertificate*,
                                GTlsCertificateFlags errors, gpointer data);
  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data);
  static void on_button(GtkGestureClick* gesture, int presses, double x, double y, gpointer data);
  static gboolean on_key(GtkWidget* window, GVariant* args, gpointer data);

  // Weak: a reference would keep GTK from disposing of the window, and so from destroying it.
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  GObjectPtr<GtkEventController> buttons_;
  GtkOverlay* overlay_ = nullptr;  // the window's child, owned by it
  GtkWidget* loading_ = nullptr;   // until the first commit
  Settings settings_;

  FailedPage failed_;              // the page the window's own page stands for, while shown
  bool own_load_pending_ = false;  // our page is loading and has not committed
  bool timed_out_ = false;
  guint timeout_source_ = 0;
  guint retry_source_ = 0;
  guint countdown_source_ = 0;   // once a second while the page waits for its next try
  gint64 next_try_at_ = 0;       // monotonic microseconds
  bool own_page_shown_ = false;  // our page has committed and nothing has replaced it
  bool trying_ = false;          // a load from our page is under way
  CrashWindow crashes_;
  GNetworkMonitor* monitor_ = nullptr;  // GIO's default monitor, once a failure needs it
  bool network_available_ = true;
};

}  // namespace shell::gtk
