#pragma once
// What every App, Window and WebView handle shares: the built application's state. Private to
// the shell library.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/menu.h"
#include "shell/platform.h"

namespace shell::detail {

struct Runtime;

// The core's side of the platform interface.
class Host final : public PlatformHost {
 public:
  explicit Host(Runtime& runtime) : runtime_(runtime) {}
  const Context& context() const override;
  std::span<const std::string> page_scripts() const override;
  const std::vector<Menu>& menu() const override;
  bool on_main_thread() const override;
  void loop_ready() override;
  void drain() override;
  Result<> post(std::function<void()> request) override;
  void window_destroyed(std::string_view label) override;
  void bridge_call(BridgeCall call, BridgeReply reply) override;
  void loop_ended() override;

 private:
  Runtime& runtime_;
};

struct Runtime : std::enable_shared_from_this<Runtime> {
  Runtime() : host(*this) {}

  // Set while building, read-only afterwards.
  Context context;
  std::optional<std::vector<std::string>> argument_override;
  std::vector<std::string> arguments;
  std::optional<std::optional<std::string>> launch_token_override;
  std::optional<std::string> launch_token;
  std::vector<std::unique_ptr<Service>> services;
  std::map<std::type_index, std::shared_ptr<void>> state;
  SetupStep setup;
  std::unique_ptr<Platform> platform;
  std::vector<Menu> menu;
  std::vector<std::string> page_scripts;
  std::thread::id main_thread;
  bool built = false;
  bool started = false;
  bool loop_was_ready = false;
  Host host;

  // Named events.
  struct Listener {
    ListenerId id;
    std::string event;
    std::shared_ptr<const EventHandler> handler;
  };
  std::mutex events_mutex;
  std::vector<Listener> listeners;
  ListenerId next_listener = 1;

  // The window registry: the shell's lock.
  mutable std::mutex registry_mutex;
  std::map<std::string, std::vector<std::string>, std::less<>> web_views_by_window;
  std::map<std::string, std::string, std::less<>> window_by_web_view;

  // Main-thread requests, first in first out.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool accepting = true;
  bool awake = false;           // the display has started: posts may wake it
  bool quit_requested = false;  // the first status wins

  [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  [[nodiscard]] Result<> post(std::function<void()> request);
  // Called once the display has started: from now on posts wake the loop.
  void wake_for_queued();
  // Stops accepting requests and drops the ones that will never run.
  void stop_accepting();
  // Ends the loop: later posts fail.
  void quit(int status);
  [[nodiscard]] bool has_window(std::string_view label) const;
  [[nodiscard]] std::optional<std::string> window_of(std::string_view web_view_label) const;
  // Services, in reverse registration order, as on a normal exit.
  void release_services();
  // Everything that may hold a handle back on this runtime.
  void release_all();
};

}  // namespace shell::detail
