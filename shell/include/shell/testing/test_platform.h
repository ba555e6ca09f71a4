#pragma once
// An in-process platform with no display. It records every request the core makes and lets a
// test play the page and the user: navigations, new-window requests, bridge calls, closing.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform.h"

namespace shell::testing {

struct Request {
  enum class Kind { create_window, navigate, restore, focus, close, open_uri };
  Kind kind;
  std::string label;  // window or web view label; empty for open_uri
  std::string url;    // navigate and open_uri; the start URL for create_window
  bool operator==(const Request&) const = default;
};

struct WindowState {
  bool minimized = false;
  bool visible = true;
  bool focused = false;  // made active and frontmost by a focus that was carried out
  std::string current_url;
};

class TestPlatform : public Platform {
 public:
  // Platform
  Result<> start(PlatformHost& host) override;
  int run() override;
  void quit(int status) override;
  void wake() override;
  Result<> create_window(const WindowSpec& spec) override;
  void navigate(std::string_view web_view_label, const url::Url& target) override;
  void restore(std::string_view window_label) override;
  void focus(std::string_view window_label) override;
  void close(std::string_view window_label) override;
  Result<> open_uri(const std::string& uri) override;

  // Without run(): the calling thread plays the main thread. Calls host.loop_ready() once.
  void start_loop_here();
  // Carries out queued requests on the calling thread.
  void drain_pending();
  // Ends a loop started with start_loop_here: later posts fail.
  void end_loop();

  // What the core asked, in order, from any thread.
  [[nodiscard]] std::vector<Request> requests() const;
  void clear_requests();
  [[nodiscard]] std::optional<WindowState> window_state(std::string_view label) const;
  void set_minimized(std::string_view label, bool minimized);
  void set_visible(std::string_view label, bool visible);
  // Makes later open_uri calls fail (still recorded).
  void fail_open_uri(bool fail);

  // The page and the user. A navigation asks the web view's hook; when it goes ahead the web
  // view's current URL becomes `target`.
  bool page_navigates(std::string_view web_view_label, const url::Url& target);
  NewWindowAnswer page_requests_new_window(std::string_view web_view_label, const url::Url& target);
  CommandResult page_calls(std::string_view web_view_label, std::string command,
                           nlohmann::json args);
  void user_closes(std::string_view window_label);

 private:
  struct Window {
    WindowSpec spec;
    WindowState state;
  };
  void record(Request request);
  mutable std::mutex mutex_;
  PlatformHost* host_ = nullptr;
  std::vector<Request> requests_;
  std::map<std::string, Window, std::less<>> windows_;
  bool fail_open_uri_ = false;
  // run() loop
  std::condition_variable wakeup_;
  unsigned pending_wakes_ = 0;
  std::optional<int> quit_status_;
};

}  // namespace shell::testing
