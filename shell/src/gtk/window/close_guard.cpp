/*
 * Runs a window's closing as a chain of steps, each of which may wait for an answer: a close
 * request goes to the page, the page's consent leads to the downloads check, and that either
 * destroys the window or opens a question first. Flags record which answer is awaited, so that
 * repeated requests and unasked page signals do nothing. GTK, WebKit and the main loop call back
 * with a bare pointer to the guard, so its destructor has to undo every such connection.
 */
#include "gtk/window/close_guard.h"

#include <utility>

#include "gtk/desktop_services/downloads.h"
#include "gtk/window/question_dialog.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

// Both are positions in question.answers and must follow its order.
constexpr std::size_t kKeepOpen = 0;
constexpr std::size_t kCancelDownloads = 1;
// A cancelled download ends once WebKit has removed its file; the window waits for that, but
// not forever.
constexpr guint kCancelTickMs = 50;
// 60 ticks of 50 ms: about 3 seconds at most.
constexpr unsigned kCancelTicks = 60;

}  // namespace

CloseGuard::CloseGuard(GtkWindow* window, WebKitWebView* web_view, Settings settings)
    : window_(window),
      web_view_(web_view),
      settings_(std::move(settings)),
      self_(std::make_shared<CloseGuard*>(this)) {
  g_object_add_weak_pointer(G_OBJECT(web_view_), reinterpret_cast<gpointer*>(&web_view_));
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_signal_connect(window_, "close-request", G_CALLBACK(&CloseGuard::on_close_request), this);
  // WebKit says "close" once the page has agreed to go (try_close).
  g_signal_connect(web_view_, "close", G_CALLBACK(&CloseGuard::on_page_close), this);
}

// Clearing the shared pointer comes first, so that an answer set off by destroying the question
// below finds no guard. Weak pointers still registered must be removed, or GObject would later
// write null into freed memory.
CloseGuard::~CloseGuard() {
  *self_ = nullptr;
  if (tick_ != 0) g_source_remove(tick_);
  if (web_view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(web_view_, this);
    g_object_remove_weak_pointer(G_OBJECT(web_view_), reinterpret_cast<gpointer*>(&web_view_));
  }
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  if (question_ != nullptr) gtk_window_destroy(question_);
}

gboolean CloseGuard::on_close_request(GtkWindow*, gpointer data) {
  static_cast<CloseGuard*>(data)->request();
  // TRUE stops GTK's default handler, which would destroy the window at once.
  return TRUE;  // the window goes by go() alone
}

void CloseGuard::request() {
  if (going_ || deciding_) return;
  // A page whose process is gone or stuck cannot answer; waiting for it would keep the window
  // open for good.
  if (web_view_ == nullptr || !webkit_web_view_get_is_web_process_responsive(web_view_)) {
    page_agreed();
    return;
  }
  // Set before the call, so that the page's "close" is recognised as the answer to it.
  asked_page_ = true;
  webkit_web_view_try_close(web_view_);
}

void CloseGuard::on_page_close(WebKitWebView*, gpointer data) {
  auto* guard = static_cast<CloseGuard*>(data);
  // Reading and clearing in one step lets one request accept one "close" only.
  if (!std::exchange(guard->asked_page_, false)) {
    log::debug("a page's own request to close its window was ignored");
    return;
  }
  guard->page_agreed();
}

void CloseGuard::page_stayed() {
  if (!std::exchange(asked_page_, false)) return;
  if (settings_.kept) settings_.kept();
}

void CloseGuard::page_agreed() {
  Downloads* downloads = settings_.downloads;
  // Without the callback, the window is taken to be the program's last.
  const bool ends_program = !settings_.ends_program || settings_.ends_program();
  if (downloads == nullptr || !ends_program || !downloads->in_progress()) {
    go();
    return;
  }
  // Makes request() return early while the question is open, so a second click on the close button
  // opens no second one.
  deciding_ = true;
  Question question;
  question.title = settings_.product_name;
  question.message = "A download is in progress";
  question.detail = "Quitting cancels it and removes what has been saved of it.";
  question.answers = {"Keep " + settings_.product_name + " open", "Quit and cancel it"};
  question.dismiss_answer = kKeepOpen;
  question.destructive_answer = kCancelDownloads;
  question_ =
      ask(window_, question,
          [self = std::weak_ptr<CloseGuard*>(self_)](std::size_t answer, const std::string&) {
            // The lock fails once the guard is gone; the inner pointer is null while its
            // destructor is still running.
            auto alive = self.lock();
            CloseGuard* guard = alive ? *alive : nullptr;
            if (guard == nullptr) return;
            // Otherwise the destructor would destroy a dialog that has already been answered.
            guard->question_ = nullptr;
            if (answer == kCancelDownloads) {
              guard->wait_for_cancelled_downloads();
              return;
            }
            // Cleared only when the user stays; when cancelling, it remains set until the window
            // goes.
            guard->deciding_ = false;
            if (guard->settings_.kept) guard->settings_.kept();
          });
}

void CloseGuard::wait_for_cancelled_downloads() {
  settings_.downloads->cancel_all();
  if (!settings_.downloads->in_progress()) {
    go();
    return;
  }
  ticks_left_ = kCancelTicks;
  tick_ = g_timeout_add(kCancelTickMs, &CloseGuard::on_cancel_tick, this);
}

gboolean CloseGuard::on_cancel_tick(gpointer data) {
  auto* guard = static_cast<CloseGuard*>(data);
  // The count drops only while a download is still running: ticks 1 to 59 wait on, and the 60th
  // closes regardless.
  if (guard->settings_.downloads->in_progress() && --guard->ticks_left_ > 0)
    return G_SOURCE_CONTINUE;
  if (guard->settings_.downloads->in_progress())
    log::debug("cancelled downloads did not end in time; closing anyway");
  // Must precede go(), which can delete the guard: its destructor would otherwise remove the
  // source that is being dispatched. Nothing after go() may touch the guard.
  guard->tick_ = 0;
  guard->go();
  return G_SOURCE_REMOVE;
}

void CloseGuard::go() {
  // Set first, so that a request arriving during the destruction is ignored.
  going_ = true;
  if (window_ != nullptr) gtk_window_destroy(window_);  // this goes with the window's entry
}

}  // namespace shell::gtk
