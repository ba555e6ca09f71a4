#pragma once
// The application: a builder that collects services, managed state and the set-up step, and a
// cheap handle that every handler holds its own copy of.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.h"
#include "shell/error.h"
#include "shell/permissions.h"
#include "shell/window.h"

namespace shell {

class App;
class Platform;

using ListenerId = std::uint64_t;
using EventHandler = std::function<void(std::string_view payload)>;

// A bridge command's answer: its result for the page, or the text its promise is rejected with.
using CommandResult = base::Result<nlohmann::json, std::string>;

// What a service's initialisation leaves of this launch: it goes on, or it ends here with an
// exit status (a launch that has handed its arguments to a running instance, for one).
struct [[nodiscard]] Launch {
  std::optional<int> ends_with;
  [[nodiscard]] static Launch goes_on() { return {}; }
  [[nodiscard]] static Launch ends(int status) { return {status}; }
};

// A service of the shell: initialised while the application is built, in registration order,
// and destroyed, releasing what it holds, when the application ends normally.
class Service {
 public:
  virtual ~Service();  // out of line: one vtable, in the shell library
  // The group its bridge commands are called under ("opener" for "opener.open_url").
  [[nodiscard]] virtual std::string_view group() const = 0;
  // While the application is built, before any display start-up. A launch that ends here
  // initialises no later service and starts nothing.
  virtual Launch initialise(App& app) {
    (void)app;
    return Launch::goes_on();
  }
  // On the main thread once the loop runs, after the set-up step.
  virtual void loop_started(App& app) { (void)app; }
  // Scripts added to every web view's top frame at document start.
  [[nodiscard]] virtual std::vector<std::string> page_scripts() const { return {}; }
  // A command of this service's group, called by name without the group, once the permissions
  // have admitted it. Unknown commands answer nullopt.
  [[nodiscard]] virtual std::optional<CommandResult> call(App& app, std::string_view command,
                                                          const nlohmann::json& args,
                                                          const Admission& admission) {
    (void)app, (void)command, (void)args, (void)admission;
    return std::nullopt;
  }
};

class App {
 public:
  explicit App(std::shared_ptr<detail::Runtime> runtime) : runtime_(std::move(runtime)) {}

  [[nodiscard]] const Context& context() const;
  // The process's command-line arguments, program path first.
  [[nodiscard]] const std::vector<std::string>& arguments() const;
  // The activation token this launch was started with (XDG_ACTIVATION_TOKEN, else
  // DESKTOP_STARTUP_ID), or none. The variables are gone from the environment once the
  // application is built, so programs it starts do not inherit a used token. The first window
  // is presented with it. Not a secret, but kept out of logs above debug level.
  [[nodiscard]] const std::optional<std::string>& launch_token() const;

  // Managed state by type. A type that was never managed ends the process.
  template <class T>
  [[nodiscard]] T& state() const {
    return *static_cast<T*>(state_by_type(typeid(T)));
  }
  // A registered service by type. A service that was never registered ends the process.
  template <class T>
  [[nodiscard]] T& service() const {
    for (Service* s : services())
      if (auto* found = dynamic_cast<T*>(s)) return *found;
    missing_service(typeid(T).name());
  }

  // Named events. Handlers run synchronously on the emitting thread, in listening order.
  // Safe from inside a handler: emit calls a copy of the list, without holding a lock.
  ListenerId listen(std::string event, EventHandler handler) const;
  void unlisten(ListenerId id) const;
  void emit(std::string_view event, std::string_view payload) const;

  // Window registry, readable from any thread.
  [[nodiscard]] std::optional<WebView> web_view(std::string_view label) const;
  [[nodiscard]] std::optional<Window> window(std::string_view label) const;
  [[nodiscard]] std::vector<WebView> web_views_of(const Window& window) const;
  // Creates a window with its one web view (main thread only; a label in use is an error).
  [[nodiscard]] Result<Window> create_window(WindowOptions options) const;

  // Runs `request` on the main thread: at once when called there, otherwise queued in posting
  // order. Fails only once the loop has ended.
  [[nodiscard]] Result<> run_on_main(std::function<void()> request) const;
  [[nodiscard]] bool on_main_thread() const;

  // The activation token that the next window presentation (a focus request, or a new window)
  // carries, so that the system lets the window come forward; none drops any token still
  // waiting. A presentation uses it once. Delivered as a window request, in posting order.
  [[nodiscard]] Result<> set_activation_token(std::optional<std::string> token) const;

  // Hands a URL text to the user's default application for it, on the main thread: called
  // elsewhere, the hand-off is queued in posting order and the caller waits for its result (a
  // hand-off the ended loop drops fails). So never call it off the main thread from a thread
  // that the main thread may be waiting for while its loop still runs.
  [[nodiscard]] Result<> open_uri(const std::string& uri) const;

  // Ends the loop with `status` (from any thread; off the main thread it is queued).
  void exit(int status) const;

  [[nodiscard]] Platform& platform() const;
  [[nodiscard]] const std::shared_ptr<detail::Runtime>& runtime() const { return runtime_; }

 private:
  void* state_by_type(std::type_index type) const;
  [[nodiscard]] std::vector<Service*> services() const;
  [[noreturn]] static void missing_service(const char* type);
  std::shared_ptr<detail::Runtime> runtime_;
};

using SetupStep = std::function<Result<>(App&)>;

// A built application, not yet running. Tests drive it on the test platform. Copies share one
// application; when the last copy goes, everything the application holds is released (services,
// listeners, managed state, the platform), so handles kept elsewhere then fail their requests.
class Application {
 public:
  explicit Application(std::shared_ptr<detail::Runtime> runtime);
  [[nodiscard]] App handle() const { return App(runtime_); }
  // The status a service ended this launch with while it was built, if one did; such an
  // application never starts.
  [[nodiscard]] std::optional<int> ended_with() const { return ended_with_; }
  // Starts the display once (run() does it itself). Tests call it before playing the loop.
  [[nodiscard]] Result<> start();
  // Starts the display, runs the loop and returns its exit status; on return every service has
  // been released. A display that cannot start stops the process with "error while running "
  // and the product name. A launch that ended while it was built returns its status at once.
  [[nodiscard]] int run();

 private:
  friend class Builder;
  struct Owner;
  std::shared_ptr<detail::Runtime> runtime_;
  std::shared_ptr<Owner> owner_;
  std::optional<int> ended_with_;
};

class Builder {
 public:
  Builder();
  Builder& service(std::unique_ptr<Service> service);
  // Managed state by type; a second value of one type stops the process.
  template <class T>
  Builder& manage(T value) {
    return manage_erased(typeid(T), std::make_shared<T>(std::move(value)));
  }
  // The same for a type that cannot be moved (one holding a mutex): made in place.
  template <class T, class... Args>
  Builder& manage_new(Args&&... args) {
    return manage_erased(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
  }
  Builder& setup(SetupStep step);
  // Overrides the process arguments (read from the system otherwise); for tests.
  Builder& arguments(std::vector<std::string> args);
  // Overrides the launch's activation token (read from the environment otherwise, which is
  // cleared of it all the same); for tests.
  Builder& launch_token(std::optional<std::string> token);

  // Builds on `platform`: the default menu is made, then the services are initialised here, in
  // registration order, until one ends the launch (see Application::ended_with). The calling
  // thread becomes the application's main thread.
  [[nodiscard]] Result<Application> build(Context context, std::unique_ptr<Platform> platform);

  // Builds the context on a thread with an 8 MiB stack and joins it, builds the application and
  // runs it; returns the loop's exit status, or the status a service ended the launch with. A
  // failure to build stops the process with "error while running " and the product name.
  [[nodiscard]] int run(std::function<Context()> make_context, std::unique_ptr<Platform> platform);

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<detail::Runtime> runtime_;
};

}  // namespace shell
