#pragma once
// What the shell core needs from a windowing platform. Two implementations: GTK 4 with WebKitGTK
// for the program, and an in-process test platform with no display.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/error.h"
#include "shell/menu.h"
#include "shell/window.h"

namespace shell {

struct BridgeCall {
  std::string command;  // as called: "group.command" or a bare name
  nlohmann::json args;
  std::string web_view_label;
  std::string web_view_url;  // the web view's current URL
  CallerKind caller = CallerKind::page;
  std::string document_url;  // a shell script's document, as it reported it; empty for a page
};
using BridgeReply = std::function<void(CommandResult)>;

// The core's side, called by the platform on the main thread.
class PlatformHost {
 public:
  virtual ~PlatformHost();
  [[nodiscard]] virtual const Context& context() const = 0;
  [[nodiscard]] virtual std::span<const std::string> page_scripts() const = 0;
  [[nodiscard]] virtual const std::vector<Menu>& menu() const = 0;
  // Any thread: whether the caller is the application's main thread.
  [[nodiscard]] virtual bool on_main_thread() const = 0;
  // The loop is running: the core calls the set-up step and the services.
  virtual void loop_ready() = 0;
  // Carries out queued main-thread requests, in posting order.
  virtual void drain() = 0;
  // Any thread: queues `request` for the main thread behind every request posted before it (the
  // one queue App::run_on_main uses); fails once the loop has ended.
  [[nodiscard]] virtual Result<> post(std::function<void()> request) = 0;
  // The user or the system closed the window (it is gone).
  virtual void window_destroyed(std::string_view label) = 0;
  // A page called the bridge; `reply` resolves or rejects its promise.
  virtual void bridge_call(BridgeCall call, BridgeReply reply) = 0;
  // The loop has ended (or a test says so): later window requests fail. Application::run calls
  // it itself once run() returns, so a platform need not.
  virtual void loop_ended() {}
};

class Platform {
 public:
  // Out of line, so that the type's vtable and type information live in the shell library
  // only, not in each platform module as well.
  virtual ~Platform();
  // On the main thread, before any thread of the application starts (the builder calls it
  // first): sets what the platform needs in the process environment, since setenv is unsafe
  // once another thread may read the environment. Starts and loads nothing. Called again, it
  // does nothing.
  virtual void settle_environment() {}

  // Any thread: ends the loop with `status` (the first status stands), and schedules
  // host.drain() on the main thread, wakes served in order.
  virtual void quit(int status) = 0;
  virtual void wake() = 0;

  // Main thread only: everything else. The core posts requests made elsewhere, and each
  // platform checks with require_main_thread (shell/threads.h).
  //
  // Display start-up, after the services are initialised.
  [[nodiscard]] virtual Result<> start(PlatformHost& host) = 0;
  // Runs the loop on the calling thread until quit; calls host.loop_ready() once it runs.
  [[nodiscard]] virtual int run() = 0;
  [[nodiscard]] virtual Result<> create_window(const WindowOptions& options) = 0;
  virtual void navigate(std::string_view web_view_label, const url::Url& target) = 0;
  virtual void restore(std::string_view window_label) = 0;
  virtual void focus(std::string_view window_label) = 0;
  // Closes the window; once it has gone the platform reports host.window_destroyed(label).
  virtual void close(std::string_view window_label) = 0;
  // The activation token the next presentation carries (create_window, or a focus that brings
  // a window forward), replacing any earlier one; none drops it. Used once.
  virtual void set_activation_token(std::optional<std::string> token) = 0;

  // Hands a URL text to the user's default application for it.
  [[nodiscard]] virtual Result<> open_uri(const std::string& uri) = 0;
};

}  // namespace shell
