#pragma once
// How a window closes without throwing work away: the page is asked first (a page that asks
// before being left gets its question, and "Stay" keeps everything as it was); then, when the
// window's going would end the program while a download runs, the user is asked whether to
// cancel it. Only then does the window go.

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace shell::gtk {

class Downloads;

class CloseGuard {
 public:
  struct Settings {
    std::string product_name;
    // Whether this window's going leaves the program without a window.
    std::function<bool()> ends_program;
    Downloads* downloads = nullptr;  // none: nothing to ask about
    // The page or the user kept the window open.
    std::function<void()> kept;
  };

  // Takes over the window's close requests (its close button, the window manager's, ours).
  CloseGuard(GtkWindow* window, WebKitWebView* web_view, Settings settings);
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;
  ~CloseGuard();

  // Asks, then closes the window if everyone agrees.
  void request();
  // The user chose to stay on the page when it asked.
  void page_stayed();

 private:
  void page_agreed();
  void wait_for_cancelled_downloads();
  void go();

  static gboolean on_close_request(GtkWindow*, gpointer data);
  static void on_page_close(WebKitWebView*, gpointer data);
  static gboolean on_cancel_tick(gpointer data);

  GtkWindow* window_;        // null once GTK has finalized it (a weak pointer)
  WebKitWebView* web_view_;  // null once GTK has finalized it (a weak pointer)
  Settings settings_;
  bool asked_page_ = false;  // our close is with the page
  bool deciding_ = false;    // the downloads question is open, or their cancelling under way
  bool going_ = false;
  GtkWindow* question_ = nullptr;
  guint tick_ = 0;
  unsigned ticks_left_ = 0;
  // Lets an answer that comes after this is gone find nothing.
  std::shared_ptr<CloseGuard*> self_;
};

}  // namespace shell::gtk
