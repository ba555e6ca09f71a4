/*
 * Connects the handles a program holds to one shared runtime and its platform. The builder fills
 * the runtime, lets services initialise, and hands it to an application, which starts the
 * platform, runs its loop and releases everything when its last copy goes. Handles carry the
 * runtime and labels, not platform objects, so a window is looked up again when a request runs.
 * Calls from other threads pass through a locked queue; that lock and those of the window registry
 * and the listeners are released before requests, handlers or the platform are called.
 */
#include "shell/app.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include "core/launch_token.h"
#include "core/runtime.h"
#include "shell/fatal.h"
#include "shell/log.h"
#include "shell/platform.h"

namespace shell {

namespace detail {

// `awake` is read under the lock that guards the push. A request is thus either in the queue when
// wake_for_queued looks, or sees `awake` set and wakes the loop itself. Ok means queued, not
// carried out: stop_accepting may still drop it.
Result<> Runtime::post(std::function<void()> request) {
  bool wake = false;
  {
    std::lock_guard lock(queue_mutex);
    if (!accepting) return Error{"the event loop has ended"};
    queue.push_back(std::move(request));
    wake = awake;
  }
  // Before the display starts, requests wait; starting it wakes the loop for them.
  if (wake) platform->wake();
  return Ok{};
}

void Runtime::wake_for_queued() {
  bool wake = false;
  {
    std::lock_guard lock(queue_mutex);
    awake = true;
    wake = !queue.empty();
  }
  if (wake) platform->wake();
}

void Runtime::stop_accepting() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex);
    accepting = false;
    dropped.swap(queue);
  }
  // Destroyed here, outside the lock: a request may hold the last handle on something.
}

// The first status wins: after exit(3), the quit(0) that follows when the last window closes
// returns early. The flag has a block of its own because stop_accepting takes the same mutex. The
// queue is closed before the platform is told, so no request is accepted once the loop has been
// asked to end.
void Runtime::quit(int status) {
  {
    std::lock_guard lock(queue_mutex);
    if (quit_requested) return;
    quit_requested = true;
  }
  stop_accepting();
  if (platform) platform->quit(status);
}

bool Runtime::has_window(std::string_view label) const {
  std::lock_guard lock(registry_mutex);
  return web_views_by_window.find(label) != web_views_by_window.end();
}

std::optional<std::string> Runtime::window_of(std::string_view web_view_label) const {
  std::lock_guard lock(registry_mutex);
  auto found = window_by_web_view.find(web_view_label);
  if (found == window_by_web_view.end()) return std::nullopt;
  return found->second;
}

void Runtime::release_services() {
  // Last registered, first released: a later service may rely on an earlier one.
  while (!services.empty())
    services.pop_back();
}

// The order matters: services go while the platform still exists, and managed state goes last, so
// the destructors before it can still reach it. Handlers, the set-up step and state may hold App
// handles that own this runtime; clearing them by hand breaks such cycles.
void Runtime::release_all() {
  stop_accepting();
  release_services();
  std::vector<Listener> old_listeners;
  {
    std::lock_guard lock(events_mutex);
    old_listeners.swap(listeners);
  }
  old_listeners.clear();
  setup = nullptr;
  platform.reset();
  state.clear();
}

}  // namespace detail

namespace {

// Each argument in the file ends with a NUL, and empty ones are kept: "app\0\0x\0" gives "app", ""
// and "x". A last argument without its NUL runs to the end of the data. If the file cannot be
// read, the list is empty.
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

// App -------------------------------------------------------------------------------------------

const Context& App::context() const {
  return runtime_->context;
}

const std::vector<std::string>& App::arguments() const {
  return runtime_->arguments;
}

const std::optional<std::string>& App::launch_token() const {
  return runtime_->launch_token;
}

Result<> App::set_activation_token(std::optional<std::string> token) const {
  std::shared_ptr<detail::Runtime> runtime = runtime_;
  return run_on_main([runtime, token = std::move(token)]() mutable {
    if (runtime->platform) runtime->platform->set_activation_token(std::move(token));
  });
}

void* App::state_by_type(std::type_index type) const {
  auto found = runtime_->state.find(type);
  if (found == runtime_->state.end()) fatal("state of this type is not managed", type.name());
  return found->second.get();
}

std::vector<Service*> App::services() const {
  std::vector<Service*> out;
  for (auto& service : runtime_->services)
    out.push_back(service.get());
  return out;
}

void App::missing_service(const char* type) {
  fatal("service not registered", type);
}

ListenerId App::listen(std::string event, EventHandler handler) const {
  std::lock_guard lock(runtime_->events_mutex);
  ListenerId id = runtime_->next_listener++;
  runtime_->listeners.push_back(
      {id, std::move(event), std::make_shared<const EventHandler>(std::move(handler))});
  return id;
}

void App::unlisten(ListenerId id) const {
  std::shared_ptr<const EventHandler> removed;  // released outside the lock
  // Taken after `removed` is declared: locals are destroyed in reverse order, so the mutex is free
  // again before the handler's destructor runs, which may call back into this App.
  std::lock_guard lock(runtime_->events_mutex);
  auto& list = runtime_->listeners;
  auto found = std::find_if(list.begin(), list.end(), [&](auto& l) { return l.id == id; });
  if (found == list.end()) return;
  removed = std::move(found->handler);
  list.erase(found);
}

// Handlers run on the calling thread, in the order they were added. The set is fixed before the
// first call: one removed during this emit still runs, and one added during it waits for the next
// event.
void App::emit(std::string_view event, std::string_view payload) const {
  // A handler may listen or emit itself: call a copy, with the lock released.
  std::vector<std::shared_ptr<const EventHandler>> handlers;
  {
    std::lock_guard lock(runtime_->events_mutex);
    for (auto& listener : runtime_->listeners)
      if (listener.event == event) handlers.push_back(listener.handler);
  }
  for (auto& handler : handlers)
    (*handler)(payload);
}

std::optional<WebView> App::web_view(std::string_view label) const {
  auto window = runtime_->window_of(label);
  if (!window) return std::nullopt;
  return WebView(runtime_, std::string(label), std::move(*window));
}

std::optional<Window> App::window(std::string_view label) const {
  if (!runtime_->has_window(label)) return std::nullopt;
  return Window(runtime_, std::string(label));
}

std::vector<WebView> App::web_views_of(const Window& window) const {
  std::vector<WebView> out;
  std::lock_guard lock(runtime_->registry_mutex);
  auto found = runtime_->web_views_by_window.find(window.label());
  if (found == runtime_->web_views_by_window.end()) return out;
  for (auto& label : found->second)
    out.emplace_back(runtime_, label, window.label());
  return out;
}

// Works only between a successful Application::start and the end of the loop; a failed check
// leaves nothing registered. The window and its one web view share a label, so it has to be free
// in both maps.
Result<Window> App::create_window(WindowOptions options) const {
  if (!on_main_thread()) return Error{"windows are created on the main thread"};
  if (!runtime_->platform || !runtime_->started) return Error{"the display has not started"};
  {
    std::lock_guard lock(runtime_->queue_mutex);
    if (!runtime_->accepting) return Error{"the event loop has ended"};
  }
  const std::string label = options.label;
  {
    // Registered before the platform builds it, so hooks the platform calls on the way find it.
    std::lock_guard lock(runtime_->registry_mutex);
    if (runtime_->web_views_by_window.count(label) || runtime_->window_by_web_view.count(label))
      return Error{"a window labelled \"" + label + "\" already exists"};
    runtime_->web_views_by_window[label] = {label};
    runtime_->window_by_web_view[label] = label;
  }
  Result<> created = runtime_->platform->create_window(options);
  if (!created) {
    // Undone by hand rather than through Host::window_destroyed, which would quit the application
    // if this was the only window.
    std::lock_guard lock(runtime_->registry_mutex);
    runtime_->web_views_by_window.erase(label);
    runtime_->window_by_web_view.erase(label);
    return created.error();
  }
  return Window(runtime_, label);
}

// On the main thread the request runs at once, ahead of anything queued, and Ok means it has run.
// From another thread Ok means only that it was queued. The lock is released before the call, so a
// request may post more.
Result<> App::run_on_main(std::function<void()> request) const {
  if (on_main_thread()) {
    {
      std::lock_guard lock(runtime_->queue_mutex);
      if (!runtime_->accepting) return Error{"the event loop has ended"};
    }
    request();
    return Ok{};
  }
  return runtime_->post(std::move(request));
}

bool App::on_main_thread() const {
  return runtime_->on_main_thread();
}

Result<> App::open_uri(const std::string& uri) const {
  if (on_main_thread()) {
    if (!runtime_->platform) return Error{"the application has ended"};
    return runtime_->platform->open_uri(uri);
  }
  // The platform hands URLs over on the main thread (with a display, GDK gives the opened
  // program its start-up token): queued there, and this thread waits for the answer. A request
  // the loop drops unrun (it ended) answers as well, when it is destroyed.
  struct Answer {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Result<>> result;
    void give(Result<> given) {
      std::lock_guard lock(mutex);
      // The first answer stands. After a normal run the destructor of DroppedUnrun calls this too,
      // and its error must not replace the real result.
      if (!result) result = std::move(given);
      answered.notify_all();
    }
  };
  struct DroppedUnrun {
    explicit DroppedUnrun(std::shared_ptr<Answer> a) : answer(std::move(a)) {}
    DroppedUnrun(const DroppedUnrun&) = delete;
    DroppedUnrun& operator=(const DroppedUnrun&) = delete;
    ~DroppedUnrun() { answer->give(Error{"the event loop has ended"}); }
    std::shared_ptr<Answer> answer;
  };
  auto answer = std::make_shared<Answer>();
  // Shared because std::function needs a copyable callable and DroppedUnrun cannot be copied. Its
  // destructor runs once, when the last copy of the request has gone.
  auto dropped = std::make_shared<DroppedUnrun>(answer);
  std::shared_ptr<detail::Runtime> runtime = runtime_;
  Result<> posted = runtime_->post([runtime, uri, answer, dropped] {
    answer->give(runtime->platform ? runtime->platform->open_uri(uri)
                                   : Result<>(Error{"the application has ended"}));
  });
  // Gives up this thread's own reference. Kept, it would hold the object alive through the wait,
  // and a request dropped unrun would leave this thread waiting for good.
  dropped.reset();
  if (!posted) return posted;
  std::unique_lock lock(answer->mutex);
  answer->answered.wait(lock, [&] { return answer->result.has_value(); });
  return *answer->result;
}

void App::exit(int status) const {
  if (on_main_thread()) {
    runtime_->quit(status);
    return;
  }
  std::shared_ptr<detail::Runtime> runtime = runtime_;
  log::if_failed(runtime_->post([runtime, status] { runtime->quit(status); }),
                 "exit requested from another thread");
}

Platform& App::platform() const {
  if (!runtime_->platform) fatal("the application has no platform");
  return *runtime_->platform;
}

// Window and WebView ----------------------------------------------------------------------------

namespace {

// A request about one window: carried out on the main thread, and only if it still exists then.
Result<> window_request(const std::shared_ptr<detail::Runtime>& runtime, const std::string& label,
                        void (Platform::*operation)(std::string_view)) {
  App app(runtime);
  // A window that has gone still yields Ok: the check happens inside the request, whose outcome is
  // not reported back. Captures are by value because the request may outlive the handle that made
  // it.
  return app.run_on_main([runtime, label, operation] {
    if (runtime->platform && runtime->has_window(label))
      (runtime->platform.get()->*operation)(label);
  });
}

}  // namespace

Result<> Window::restore() const {
  return window_request(runtime_, label_, &Platform::restore);
}
Result<> Window::focus() const {
  return window_request(runtime_, label_, &Platform::focus);
}
Result<> Window::close() const {
  return window_request(runtime_, label_, &Platform::close);
}

Result<> WebView::navigate(const url::Url& target) const {
  App app(runtime_);
  std::shared_ptr<detail::Runtime> runtime = runtime_;
  std::string label = label_;
  return app.run_on_main([runtime, label, target] {
    if (runtime->platform && runtime->window_of(label)) runtime->platform->navigate(label, target);
  });
}

// Application -----------------------------------------------------------------------------------

struct Application::Owner {
  explicit Owner(std::shared_ptr<detail::Runtime> r) : runtime(std::move(r)) {}
  // Runs when the last copy of the Application goes. The runtime's own reference count would not
  // do, because the builder, App handles and queued requests hold it too.
  ~Owner() { runtime->release_all(); }
  std::shared_ptr<detail::Runtime> runtime;
};

Application::Application(std::shared_ptr<detail::Runtime> runtime)
    : runtime_(std::move(runtime)), owner_(std::make_shared<Owner>(runtime_)) {}

// Calling it again after success does nothing. `started` is set only once the platform has
// started, so after a failure create_window keeps refusing.
Result<> Application::start() {
  if (ended_with_) return Error{"this launch has ended"};
  if (runtime_->started) return Ok{};
  if (!runtime_->platform) return Error{"the application has ended"};
  Result<> started = runtime_->platform->start(runtime_->host);
  if (!started) return started;
  runtime_->started = true;
  // Ahead of the set-up step, which creates the first window.
  if (runtime_->launch_token) runtime_->platform->set_activation_token(runtime_->launch_token);
  runtime_->wake_for_queued();
  return started;
}

int Application::run() {
  if (ended_with_) return *ended_with_;
  if (Result<> started = start(); !started)
    fatal("error while running " + runtime_->context.identity.product_name,
          started.error().message);
  int status = runtime_->platform->run();
  // Closes the queue before the services go, also when the loop ended without a quit. Threads
  // still waiting in App::open_uri get their error here.
  runtime_->host.loop_ended();
  runtime_->release_services();
  return status;
}

// Builder ---------------------------------------------------------------------------------------

Builder::Builder() : runtime_(std::make_shared<detail::Runtime>()) {}

Builder& Builder::service(std::unique_ptr<Service> service) {
  runtime_->services.push_back(std::move(service));
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  if (!runtime_->state.emplace(type, std::move(value)).second)
    fatal("state of one type managed twice", type.name());
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  runtime_->setup = std::move(step);
  return *this;
}

Builder& Builder::arguments(std::vector<std::string> args) {
  runtime_->argument_override = std::move(args);
  return *this;
}

Builder& Builder::launch_token(std::optional<std::string> token) {
  runtime_->launch_token_override = std::move(token);
  return *this;
}

// A builder builds once, because the application takes over this same runtime. The calling thread
// is recorded as the main thread, so the application must be started and run from it.
Result<Application> Builder::build(Context context, std::unique_ptr<Platform> platform) {
  if (!platform) return Error{"no platform to build on"};
  if (runtime_->built) return Error{"this builder has already built its application"};
  // Before any service can start a thread (the instance listener does).
  platform->settle_environment();
  auto& rt = *runtime_;
  rt.built = true;
  rt.main_thread = std::this_thread::get_id();
  rt.context = std::move(context);
  // Before any service can log from a thread of its own.
  if (!rt.context.identity.log_domain.empty()) log::set_domain(rt.context.identity.log_domain);
  rt.platform = std::move(platform);
  rt.arguments = rt.argument_override ? *rt.argument_override : process_arguments();
  // Before the services start threads of their own.
  std::optional<std::string> from_environment = detail::take_launch_token();
  // The environment is read even when an override is set, because taking the token also unsets the
  // variables, which programs started from here would otherwise inherit.
  rt.launch_token = rt.launch_token_override ? *rt.launch_token_override : from_environment;
  const std::string& name = rt.context.identity.product_name;
  rt.menu = default_menu(name.empty() ? std::nullopt : std::optional<std::string_view>(name));
  // The application owns the runtime from here, so a launch that ends early or fails later
  // releases everything.
  Application application(runtime_);
  App app(runtime_);
  // Services initialise in the order they were registered, and the first to set ends_with ends the
  // launch: later ones are not initialised, page scripts are not gathered, and Application::run
  // returns that status without starting the display.
  for (std::size_t i = 0; i < rt.services.size(); ++i) {
    if (Launch launch = rt.services[i]->initialise(app); launch.ends_with) {
      application.ended_with_ = launch.ends_with;
      return application;
    }
  }
  for (auto& service : rt.services)
    for (std::string& script : service->page_scripts())
      rt.page_scripts.push_back(std::move(script));
  return application;
}

namespace {

struct ContextJob {
  std::function<Context()>* make;
  std::optional<Context> result;
};

// An exception must not leave a thread's start function, so it becomes a fatal stop here. Once
// this has returned, `result` is set, and Builder::run may read it after the join.
void* build_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->result = (*job->make)();
  } catch (const std::exception& e) {
    fatal(e.what());
  } catch (...) {
    fatal("the context could not be built");
  }
  return nullptr;
}

}  // namespace

// Builds the context on a thread with an 8 MiB stack of its own, then does the rest on the calling
// thread. The join has to come before the job is read or goes out of scope. A null platform is
// passed over at first and reported by build.
int Builder::run(std::function<Context()> make_context, std::unique_ptr<Platform> platform) {
  // Before the context thread, the first thread of ours.
  if (platform) platform->settle_environment();
  constexpr std::size_t stack_size = 8 * 1024 * 1024;
  ContextJob job{&make_context, std::nullopt};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    fatal("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack", std::strerror(rc));
  if (int joined = pthread_join(thread, nullptr); joined != 0)
    fatal("unable to join the context thread", std::strerror(joined));

  std::string product = job.result->identity.product_name;
  Result<Application> built = build(std::move(*job.result), std::move(platform));
  if (!built) fatal("error while running " + product, built.error().message);
  Application application = std::move(built).value();
  return application.run();
}

}  // namespace shell
