#pragma once
// An in-process platform with no display. It records every request the core makes and lets a
// test play the page and the user: navigations, new-window requests, bridge calls, closing.
//
// Two ways to run it:
//
// 1. The test plays the main thread (no blocking). The thread that builds is the main thread:
//
//      auto platform = std::make_unique<shell::testing::TestPlatform>();
//      shell::testing::TestPlatform& tp = *platform;
//      shell::Builder builder;
//      builder.manage_new<PendingSignIn>().setup(on_setup);
//      shell::Application application = builder.build(context, std::move(platform)).value();
//      tp.start_loop_here(application);   // start(), the set-up step, services' loop_started
//      shell::App app = application.handle();
//      ... call handlers with `app`; requests from this thread are carried out at once ...
//      tp.drain_pending();                // carries out what other threads posted, in order
//      EXPECT_EQ(tp.requests(), ...);
//
//    Keep `application` alive while the test uses `tp`: when its last copy goes, the platform
//    and everything else the application holds are released.
//
// 2. A real loop: application.run() blocks in TestPlatform::run() on the calling thread, serving
//    posts from other threads in order until the core quits (last window closed, App::exit), and
//    returns the status. The page_* functions and user_closes play the main thread: call them
//    there, for example from a request posted with App::run_on_main.
//
// Like the real platform, every request other than wake and quit must arrive on the main thread
// (the thread that built the application); one from another thread stops the process.
//
// Window state follows the real platform's rules: restore unminimises only a minimised window;
// focus makes a window focused only when it is not minimised and visible. The platform contract
// tests (shell/tests/contract) hold this platform and the GTK one to the same cases. create_window
// and navigate ask the web view's navigation hook, as the real web view does before each load; the
// current URL changes only when the hook lets it go ahead.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform.h"

namespace shell::testing {

struct Request {
  enum class Kind { create_window, navigate, restore, focus, close, open_uri, activation_token };
  Kind kind;
  std::string label;  // window or web view label; empty for open_uri and activation_token
  std::string url;    // navigate and open_uri; the start URL for create_window; the token for
                      // activation_token (empty: dropped)
  bool operator==(const Request&) const = default;
};

struct WindowState {
  bool minimized = false;
  bool visible = true;
  bool focused = false;  // made active and frontmost by a focus that was carried out
  // The activation token that the window's last presentation carried: its creation, or a focus
  // that brought it forward.
  std::optional<std::string> presented_with;
  std::string current_url;
};

class TestPlatform : public Platform {
 public:
  // Platform
  Result<> start(PlatformHost& host) override;
  int run() override;
  void quit(int status) override;
  void wake() override;
  Result<> create_window(const WindowOptions& options) override;
  void navigate(std::string_view web_view_label, const url::Url& target) override;
  void restore(std::string_view window_label) override;
  void focus(std::string_view window_label) override;
  void close(std::string_view window_label) override;
  void set_activation_token(std::optional<std::string> token) override;
  Result<> open_uri(const std::string& uri) override;

  // Without run(): the calling thread plays the main thread. Starts the application's display
  // (a failure stops the process) and calls host.loop_ready() once.
  void start_loop_here(Application& application);
  // The same after application.start() was called.
  void start_loop_here();
  // Carries out queued requests on the calling thread.
  void drain_pending();
  // Ends a loop started with start_loop_here: later posts fail.
  void end_loop();
  // The status the core quit with, once it has.
  [[nodiscard]] std::optional<int> exit_status() const;

  // What the core asked, in order, from any thread.
  [[nodiscard]] std::vector<Request> requests() const;
  void clear_requests();
  [[nodiscard]] std::optional<WindowState> window_state(std::string_view label) const;
  [[nodiscard]] std::vector<std::string> window_labels() const;
  // The WindowOptions a window was created with (its hooks included).
  [[nodiscard]] std::optional<WindowOptions> window_options(std::string_view label) const;
  void set_minimized(std::string_view label, bool minimized);
  void set_visible(std::string_view label, bool visible);
  // Makes later open_uri calls fail (still recorded).
  void fail_open_uri(bool fail);
  // Makes later create_window calls fail with `message` (nullopt: succeed again).
  void fail_create_window(std::optional<std::string> message);

  // The page and the user, on the main thread. A navigation asks the web view's hook (as the top
  // page's; one the hook puts off is asked again as known to be); when it goes ahead the web
  // view's current URL becomes `target`. An unknown web view answers false without asking
  // anything. `initiator`: a click of the user's unless said otherwise.
  bool page_navigates(std::string_view web_view_label, const url::Url& target,
                      Initiator initiator = Initiator::user);
  // Whether the web view's new-window handler was asked; no window is made either way.
  bool page_requests_new_window(std::string_view web_view_label, const url::Url& target,
                                Initiator initiator = Initiator::user);
  // A bridge call from the web view's current page, by the shell's own script in its top
  // document unless `caller` says the page's own; the answer the caller's promise gets.
  CommandResult page_calls(std::string_view web_view_label, std::string command,
                           nlohmann::json args = nlohmann::json::object(),
                           CallerKind caller = CallerKind::shell_script);
  // The user closes the window (not recorded as a request); the core hears it has gone.
  void user_closes(std::string_view window_label);

 private:
  struct Window {
    WindowOptions options;
    WindowState state;
  };
  void record(Request request);
  // The real platform's rule, so that tests see every request arrive on the main thread.
  void require_main(std::string_view call) const;
  // Asks the hook outside the lock and moves the web view on when it agrees.
  bool load(std::string_view web_view_label, const url::Url& target, Initiator initiator);
  [[nodiscard]] PlatformHost& host() const;
  mutable std::mutex mutex_;
  PlatformHost* host_ = nullptr;
  std::vector<Request> requests_;
  std::map<std::string, Window, std::less<>> windows_;
  bool fail_open_uri_ = false;
  std::optional<std::string> fail_create_window_;
  std::optional<std::string> activation_token_;  // for the next presentation
  bool loop_ready_called_ = false;
  // run() loop
  std::condition_variable wakeup_;
  unsigned pending_wakes_ = 0;
  std::optional<int> quit_status_;
};

}  // namespace shell::testing
