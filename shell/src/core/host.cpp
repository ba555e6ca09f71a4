// The core's answers to the platform: loop start, queued requests, closed windows, bridge calls.
#include <utility>

#include "core/runtime.h"
#include "shell/fatal.h"
#include "shell/permissions.h"

namespace shell::detail {

namespace {

CommandResult rejection(std::string text) {
  CommandResult result{std::move(text)};
  return result;
}

}  // namespace

const Context& Host::context() const {
  return runtime_.context;
}

std::span<const std::string> Host::page_scripts() const {
  return runtime_.page_scripts;
}

const std::vector<Menu>& Host::menu() const {
  return runtime_.menu;
}

bool Host::on_main_thread() const {
  return runtime_.on_main_thread();
}

// The set-up step and loop_started run once, however often the platform reports the loop. The flag
// is set first, so a report that arrives during the set-up step changes nothing. Services hear of
// the loop only after that step has succeeded.
void Host::loop_ready() {
  if (runtime_.loop_was_ready) return;
  runtime_.loop_was_ready = true;
  App app(runtime_.shared_from_this());
  if (runtime_.setup) {
    Result<> done = runtime_.setup(app);
    if (!done) fatal("Failed to setup app", done.error().message);
  }
  for (std::size_t i = 0; i < runtime_.services.size(); ++i)
    runtime_.services[i]->loop_started(app);
}

// Each request is taken out under the lock and run without it, so it may post more; those run in
// this same pass, in order. A request that quits empties the queue, which ends the pass.
void Host::drain() {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(runtime_.queue_mutex);
      if (runtime_.queue.empty()) return;
      next = std::move(runtime_.queue.front());
      runtime_.queue.pop_front();
    }
    next();
  }
}

// An unknown or already removed label returns early, so a repeated report for one window cannot
// ask to quit again.
void Host::window_destroyed(std::string_view label) {
  bool last = false;
  {
    std::lock_guard lock(runtime_.registry_mutex);
    auto found = runtime_.web_views_by_window.find(label);
    if (found == runtime_.web_views_by_window.end()) return;
    for (const std::string& web_view : found->second)
      runtime_.window_by_web_view.erase(web_view);
    runtime_.web_views_by_window.erase(found);
    last = runtime_.web_views_by_window.empty();
  }
  // Nothing keeps the application open without a window.
  if (last) runtime_.quit(0);
}

Result<> Host::post(std::function<void()> request) {
  return runtime_.post(std::move(request));
}

// Without a way to reply, the command is not run at all. Access is decided before a service is
// asked, and what was admitted is handed on to it.
void Host::bridge_call(BridgeCall call, BridgeReply reply) {
  if (!reply) return;
  const std::string window_label = runtime_.window_of(call.web_view_label).value_or("");
  const Caller caller{call.caller, window_label, call.web_view_label, call.web_view_url,
                      call.document_url};
  const std::string& command = call.command;
  // The program defines no bridge commands of its own.
  auto admitted = decide_access(runtime_.context.permissions, command, caller, CommandKnown::no);
  if (!admitted) {
    reply(rejection(admitted.error()));
    return;
  }
  if (command == fetch_channel_data_command) {
    reply(rejection("no data is queued on this channel"));
    return;
  }
  // Split at the first dot: "a.b.c" asks group "a" for "b.c". Only the first service of that group
  // is asked; if it gives no answer, the command is reported as not found.
  if (auto dot = command.find('.'); dot != std::string::npos) {
    std::string_view group = std::string_view(command).substr(0, dot);
    std::string_view bare = std::string_view(command).substr(dot + 1);
    App app(runtime_.shared_from_this());
    for (std::size_t i = 0; i < runtime_.services.size(); ++i) {
      Service& service = *runtime_.services[i];
      if (service.group() != group) continue;
      if (auto answer = service.call(app, bare, call.args, *admitted)) {
        reply(std::move(*answer));
        return;
      }
      break;
    }
  }
  reply(rejection("Command " + command + " not found"));
}

void Host::loop_ended() {
  runtime_.stop_accepting();
}

}  // namespace shell::detail
