/*
 * Plays a desktop whose windows exist only in memory, so that a test can act both for the program
 * and for the user. Window, token and URI requests are recorded and then applied to windows_,
 * while calls such as page_navigates, user_closes and set_minimized reach the same state without
 * leaving a record. start() has to come first, since it stores the host that the loop and the
 * calls into the program go through. mutex_ guards the shared state and is released before the
 * host or a window's hook is called, because either may call back in.
 */
#include "shell/testing/test_platform.h"

#include <utility>

#include "shell/fatal.h"
#include "shell/threads.h"

namespace shell::testing {

// Takes mutex_ itself, so callers record before they lock. Requests that then fail or find no
// window are therefore in the list too.
void TestPlatform::record(Request request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

PlatformHost& TestPlatform::host() const {
  std::lock_guard lock(mutex_);
  if (!host_) fatal("TestPlatform: start the application before playing its loop");
  return *host_;
}

// Copies the pointer under the lock and checks the thread after releasing it.
void TestPlatform::require_main(std::string_view call) const {
  PlatformHost* host = nullptr;
  {
    std::lock_guard lock(mutex_);
    host = host_;
  }
  require_main_thread(host, call);
}

Result<> TestPlatform::start(PlatformHost& host) {
  std::lock_guard lock(mutex_);
  host_ = &host;
  return Ok{};
}

// Blocks until quit() has set a status and returns that status, draining the host in between
// whenever wakes have come in.
int TestPlatform::run() {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    // The flag is shared with start_loop_here(), so loop_ready() reaches the host once even when a
    // test plays the start itself and calls run() later.
    first = !loop_ready_called_;
    loop_ready_called_ = true;
  }
  if (first) host().loop_ready();
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wakeup_.wait(lock, [&] { return pending_wakes_ > 0 || quit_status_.has_value(); });
      // Quit is looked at before the wakes: with both pending, the loop returns without another
      // drain.
      if (quit_status_) return *quit_status_;
      // Wakes collapse into one drain: three wake() calls before this point lead to a single pass.
      // The count is cleared before draining, so a wake that arrives during the drain causes
      // another one.
      pending_wakes_ = 0;
    }
    host().drain();
  }
}

void TestPlatform::quit(int status) {
  std::lock_guard lock(mutex_);
  // The first status stands: quit(0) followed by quit(3) makes run() return 0.
  if (!quit_status_) quit_status_ = status;
  wakeup_.notify_all();
}

void TestPlatform::wake() {
  std::lock_guard lock(mutex_);
  ++pending_wakes_;
  wakeup_.notify_all();
}

// Asks the window's navigation hook, then moves its current_url. Returns false, with the address
// unchanged, when the window is unknown, the hook refuses, or the window is gone afterwards.
bool TestPlatform::load(std::string_view web_view_label, const url::Url& target,
                        Initiator initiator) {
  NavigationHook hook;
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(web_view_label);
    if (found == windows_.end()) return false;
    // A copy, so the hook and its captures outlive the window if the hook closes it.
    hook = found->second.options.on_navigation;
  }
  // The hook is the program's code: it may call back into the platform.
  if (hook) {
    NavigationVerdict verdict = hook(NavigationRequest{target, initiator, FrameKnown::not_yet});
    // This platform's loads are all the top page's, known as such by their response.
    if (verdict == NavigationVerdict::until_top_level_known)
      verdict = hook(NavigationRequest{target, initiator, FrameKnown::top_level});
    // Anything but go_ahead refuses the load, including a second until_top_level_known.
    if (verdict != NavigationVerdict::go_ahead) return false;
  }
  std::lock_guard lock(mutex_);
  // Looked up again because the hook ran unlocked and may have closed the window, which would
  // leave the earlier iterator dangling.
  auto found = windows_.find(web_view_label);
  if (found == windows_.end()) return false;
  found->second.state.current_url = target.href();
  return true;
}

Result<> TestPlatform::create_window(const WindowOptions& options) {
  require_main("TestPlatform::create_window");
  record({Request::Kind::create_window, options.label, options.start_url.href()});
  {
    std::lock_guard lock(mutex_);
    // Both refusals return before the activation token is taken, so it stays for the next creation
    // or focus.
    if (fail_create_window_) return Error{*fail_create_window_};
    if (windows_.count(options.label))
      return Error{"a window labelled " + options.label + " exists"};
    WindowState state;
    state.presented_with = std::exchange(activation_token_, std::nullopt);
    windows_.emplace(options.label, Window{options, std::move(state)});
  }
  (void)load(options.label, options.start_url, Initiator::page);
  // The window stays even if its hook refuses the start URL: creation still succeeds, and only
  // current_url is left unset by the load.
  return Ok{};
}

void TestPlatform::navigate(std::string_view web_view_label, const url::Url& target) {
  require_main("TestPlatform::navigate");
  record({Request::Kind::navigate, std::string(web_view_label), target.href()});
  (void)load(web_view_label, target, Initiator::page);
}

void TestPlatform::restore(std::string_view window_label) {
  require_main("TestPlatform::restore");
  record({Request::Kind::restore, std::string(window_label), ""});
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window_label);
  // Only the minimized flag changes. A hidden window stays hidden, and focus has to be asked for
  // separately.
  if (found != windows_.end() && found->second.state.minimized)
    found->second.state.minimized = false;
}

void TestPlatform::focus(std::string_view window_label) {
  require_main("TestPlatform::focus");
  record({Request::Kind::focus, std::string(window_label), ""});
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window_label);
  // An unknown label leaves the token in place, unlike a minimized or hidden window below.
  if (found == windows_.end()) return;
  // The request the token came for has come: it is used up either way.
  std::optional<std::string> token = std::exchange(activation_token_, std::nullopt);
  WindowState& state = found->second.state;
  // With token "t" set, focusing a minimized window spends "t" and changes nothing else; a restore
  // and second focus then succeed with presented_with empty.
  if (state.minimized || !state.visible) return;
  // Clearing the flag on all windows first keeps at most one focused.
  for (auto& [label, window] : windows_)
    window.state.focused = false;
  state.focused = true;
  state.presented_with = std::move(token);
}

// Replaces a token still waiting, and nullopt drops it. The record shows an absent token as an
// empty string.
void TestPlatform::set_activation_token(std::optional<std::string> token) {
  require_main("TestPlatform::set_activation_token");
  record({Request::Kind::activation_token, "", token.value_or("")});
  std::lock_guard lock(mutex_);
  activation_token_ = std::move(token);
}

// Shares user_closes() with the user's side, so the host hears of both in the same way; only this
// one is recorded.
void TestPlatform::close(std::string_view window_label) {
  require_main("TestPlatform::close");
  record({Request::Kind::close, std::string(window_label), ""});
  user_closes(window_label);
}

Result<> TestPlatform::open_uri(const std::string& uri) {
  require_main("TestPlatform::open_uri");
  record({Request::Kind::open_uri, "", uri});
  std::lock_guard lock(mutex_);
  if (fail_open_uri_) return Error{"no application is registered for this URL"};
  return Ok{};
}

void TestPlatform::start_loop_here(Application& application) {
  if (Result<> started = application.start(); !started)
    fatal("TestPlatform: the application could not start", started.error().message);
  start_loop_here();
}

// Does the opening step of run() without blocking, so a test can go on to call drain_pending()
// itself. Further calls do nothing.
void TestPlatform::start_loop_here() {
  PlatformHost& h = host();
  {
    std::lock_guard lock(mutex_);
    if (loop_ready_called_) return;
    // Set before loop_ready() runs, so a nested call from there returns at once.
    loop_ready_called_ = true;
  }
  h.loop_ready();
}

// Runs one drain on the calling thread, even when no wake is pending. Wakes that come during it
// stay counted for the next run() or drain_pending().
void TestPlatform::drain_pending() {
  {
    std::lock_guard lock(mutex_);
    pending_wakes_ = 0;
  }
  host().drain();
}

// run() does not make this call itself when it returns.
void TestPlatform::end_loop() {
  host().loop_ended();
}

std::optional<int> TestPlatform::exit_status() const {
  std::lock_guard lock(mutex_);
  return quit_status_;
}

std::vector<Request> TestPlatform::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestPlatform::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::optional<WindowState> TestPlatform::window_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return found->second.state;
}

std::vector<std::string> TestPlatform::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (auto& [label, window] : windows_)
    labels.push_back(label);
  return labels;
}

std::optional<WindowOptions> TestPlatform::window_options(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return found->second.options;
}

void TestPlatform::set_minimized(std::string_view label, bool minimized) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  found->second.state.minimized = minimized;
  // Minimizing takes focus away, but undoing it does not give focus back; that needs a focus
  // request.
  if (minimized) found->second.state.focused = false;
}

void TestPlatform::set_visible(std::string_view label, bool visible) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  found->second.state.visible = visible;
  if (!visible) found->second.state.focused = false;
}

void TestPlatform::fail_open_uri(bool fail) {
  std::lock_guard lock(mutex_);
  fail_open_uri_ = fail;
}

// The message makes later creations fail until nullopt is set; a failure does not use it up.
void TestPlatform::fail_create_window(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  fail_create_window_ = std::move(message);
}

bool TestPlatform::page_navigates(std::string_view web_view_label, const url::Url& target,
                                  Initiator initiator) {
  return load(web_view_label, target, initiator);
}

// True means that a handler was called, not that a window was opened.
bool TestPlatform::page_requests_new_window(std::string_view web_view_label, const url::Url& target,
                                            Initiator initiator) {
  NewWindowHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(web_view_label);
    if (found == windows_.end()) return false;
    handler = found->second.options.on_new_window;
  }
  if (!handler) return false;
  handler(NavigationRequest{target, initiator, FrameKnown::not_yet});
  return true;
}

CommandResult TestPlatform::page_calls(std::string_view web_view_label, std::string command,
                                       nlohmann::json args, CallerKind caller) {
  BridgeCall call{std::move(command), std::move(args), std::string(web_view_label), "", caller, ""};
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(web_view_label);
    // A label without a window still makes the call, just without an address looked up here.
    if (found != windows_.end()) call.web_view_url = found->second.state.current_url;
  }
  if (caller == CallerKind::shell_script) call.document_url = call.web_view_url;
  std::optional<CommandResult> answer;
  host().bridge_call(std::move(call), [&](CommandResult result) { answer = std::move(result); });
  // Only an answer given before bridge_call() returns is counted; otherwise the caller gets this
  // fixed text as the result.
  if (!answer) {
    CommandResult none{std::string("the bridge gave no answer")};
    return none;
  }
  return std::move(*answer);
}

void TestPlatform::user_closes(std::string_view window_label) {
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(window_label);
    // A window already gone is not reported again, so closing twice sends one window_destroyed().
    if (found == windows_.end()) return;
    // Erased before the host is told, so window_state() already finds nothing when the host
    // reacts.
    windows_.erase(found);
  }
  host().window_destroyed(window_label);
}

}  // namespace shell::testing
