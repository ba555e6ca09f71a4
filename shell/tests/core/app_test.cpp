/*
 * Checks how an application is built, started, run and ended, with a test platform in place of a
 * real display. Services and platforms defined here write each step into a log or into fields,
 * which the tests then compare with the expected order or text. A test that inspects its platform
 * later keeps a reference to it before handing ownership to build(). Failures that stop the
 * process are run as death tests, which match what the child process writes to stderr. Later tests
 * cover arguments, service configuration, the window registry, navigation and calls from pages.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"
#include "shell/platform.h"

namespace shell {
namespace {

using test::Harness;
using test::named_context;
using test::parse;
using test::window_options;
using testing::Request;
using testing::TestPlatform;
using Kind = Request::Kind;

// A service that writes what happens to it into a shared log; it may end the launch.
struct LoggingService : Service {
  // Keeps a reference to the caller's log and writes to it even while being destroyed. The vector
  // must therefore be declared before the builder and the application that own the service.
  LoggingService(std::string service_name, std::vector<std::string>& to,
                 std::optional<int> ends = std::nullopt)
      : name(std::move(service_name)), log(to), ends_with(ends) {}
  ~LoggingService() override { log.push_back("release " + name); }
  std::string_view group() const override { return name; }
  Launch initialise(App&) override {
    log.push_back("initialise " + name);
    // Presence decides here, not the value: 0 ends the launch with status 0, and only nullopt lets
    // it go on.
    return ends_with ? Launch::ends(*ends_with) : Launch::goes_on();
  }
  void loop_started(App&) override { log.push_back("loop_started " + name); }
  // The text differs by service name, so a test can read the order of the services from the
  // scripts the platform receives.
  std::vector<std::string> page_scripts() const override { return {"// " + name}; }
  // group() returns a view into this string, so it has to stay unchanged for as long as the view
  // is in use.
  std::string name;
  std::vector<std::string>& log;
  std::optional<int> ends_with;
};

// Logs the environment's settling, which must come before any service can start a thread, and
// the display start-up, which must come after every service is initialised.
struct LoggingPlatform : TestPlatform {
  explicit LoggingPlatform(std::vector<std::string>& to) : log(to) {}
  void settle_environment() override { log.push_back("settle environment"); }
  // Logs first, then passes the host on, so the test platform still starts as usual.
  // settle_environment() above logs without calling the base.
  Result<> start(PlatformHost& host) override {
    log.push_back("start");
    return TestPlatform::start(host);
  }
  std::vector<std::string>& log;
};

TEST(State, OneValuePerTypeSharedByEveryHandle) {
  struct Counter {
    int value = 0;
  };
  // manage() takes a finished value, which a type with a mutex cannot be moved into, so
  // manage_new() is given only the type.
  struct Locked {  // not movable, as a record guarding itself with a mutex is
    std::mutex mutex;
    int value = 41;
  };
  Builder builder;
  builder.manage(Counter{5}).manage_new<Locked>();
  Harness h = test::start(builder);
  App first = h.app();
  App second = first;
  first.state<Counter>().value++;
  // The count starts at 5 and is raised through the first handle. Reading 6 through the second
  // shows that copying an App does not copy its state.
  EXPECT_EQ(second.state<Counter>().value, 6);
  // Comparing addresses proves there is one object, where equal values could also come from two
  // copies.
  EXPECT_EQ(&first.state<Locked>(), &h.application.handle().state<Locked>());
  EXPECT_EQ(second.state<Locked>().value, 41);
}

TEST(StateDeathTest, SecondValueOfOneTypeStops) {
  // The threadsafe style starts the test binary again and runs this test from its top in the
  // child, so everything before EXPECT_DEATH happens in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Builder builder;
  // The literal makes the managed type int. The second call passes another int, and the clash is
  // by type even though the values differ.
  builder.manage(1);
  EXPECT_DEATH(builder.manage(2), "state of one type managed twice");
}

TEST(StateDeathTest, UnmanagedTypeStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Builder builder;
  Harness h = test::start(builder);
  EXPECT_DEATH((void)h.app().state<double>(), "state of this type is not managed");
}

TEST(Lifecycle, OrderOfBuildAndRunAndRelease) {
  std::vector<std::string> log;
  Builder builder;
  builder.service(std::make_unique<LoggingService>("a", log))
      .service(std::make_unique<LoggingService>("b", log))
      .setup([&](App& app) -> Result<> {
        log.push_back(app.on_main_thread() ? "setup on main" : "setup elsewhere");
        // No window is ever opened here, so this request is what ends the loop. The log still
        // expects both loop_started entries after it.
        app.exit(0);
        return Ok{};
      });
  auto platform = std::make_unique<LoggingPlatform>(log);
  // Taken before the unique_ptr is moved from. The application keeps the platform alive, so the
  // reference can still be read after run() returns.
  LoggingPlatform& tp = *platform;
  Application application = builder.build(named_context("A&B"), std::move(platform)).value();
  // Splits the log into what build() does and what run() does: the services are initialised before
  // this entry, and the platform starts after it.
  log.push_back("built");
  EXPECT_EQ(application.run(), 0);
  // Compared while the application is still in scope, so the two release entries must come from
  // run() and not from its destructor. Services are released in reverse order, b before a.
  EXPECT_EQ(log, (std::vector<std::string>{"settle environment", "initialise a", "initialise b",
                                           "built", "start", "setup on main", "loop_started a",
                                           "loop_started b", "release b", "release a"}));
  EXPECT_EQ(tp.exit_status(), 0);
}

// A service that ends the launch (one that handed over to a running instance) stops the build
// there: no later service, no display, no set-up step; run() gives its status back at once.
TEST(Lifecycle, AServiceThatEndsTheLaunchEndsItWithItsStatus) {
  // Status 0 is tried as well as 1, because a check on the number instead of on its presence would
  // take 0 for a launch that goes on.
  for (int status : {0, 1}) {
    std::vector<std::string> log;
    {
      // The builder and application live in an inner scope, so both are destroyed, and the
      // releases logged, before the log is compared below.
      Builder builder;
      builder.service(std::make_unique<LoggingService>("a", log, status))
          .service(std::make_unique<LoggingService>("b", log))
          .setup([&](App&) -> Result<> {
            log.push_back("setup");
            return Ok{};
          });
      Application application =
          builder.build(named_context("A"), std::make_unique<LoggingPlatform>(log)).value();
      EXPECT_EQ(application.ended_with(), status);
      // start() reports failure although nothing went wrong, because an ended launch has nothing
      // to start. The absence of "start" in the log confirms that the platform was not reached.
      EXPECT_FALSE(application.start());
      EXPECT_EQ(application.run(), status);
    }
    // Service b is released although it was never initialised, so a service's destructor must not
    // rely on initialise() having run.
    EXPECT_EQ(log, (std::vector<std::string>{"settle environment", "initialise a", "release b",
                                             "release a"}));
  }
}

// Records what the platform was handed through the host.
struct HostReadingPlatform : TestPlatform {
  Result<> start(PlatformHost& host) override {
    menu_title = host.menu().at(0).title;
    about = host.menu().at(0).items.at(0).shown;
    // Copies the scripts into strings of its own, so the test can compare them after start() has
    // returned.
    scripts.assign(host.page_scripts().begin(), host.page_scripts().end());
    return TestPlatform::start(host);
  }
  std::string menu_title, about;
  std::vector<std::string> scripts;
};

TEST(Lifecycle, PlatformSeesMenuAndPageScripts) {
  std::vector<std::string> log;
  Builder builder;
  builder.service(std::make_unique<LoggingService>("a", log))
      .service(std::make_unique<LoggingService>("b", log));
  auto platform = std::make_unique<HostReadingPlatform>();
  HostReadingPlatform& tp = *platform;
  Application application = builder.build(named_context("A&B"), std::move(platform)).value();
  ASSERT_TRUE(application.start());
  // The ampersand arrives as it is, neither doubled nor escaped, so a platform whose menus give it
  // a meaning has to handle that itself.
  EXPECT_EQ(tp.menu_title, "A&B");
  EXPECT_EQ(tp.about, "About A&B");
  // Scripts come in the order the services were added, the opposite of the order in which services
  // are released.
  EXPECT_EQ(tp.scripts, (std::vector<std::string>{"// a", "// b"}));
}

TEST(Exit, ClosingTheLastWindowEndsTheLoopWithZero) {
  Builder builder;
  builder.setup([](App& app) -> Result<> {
    if (auto made = app.create_window(window_options("main")); !made) return made.error();
    if (auto made = app.create_window(window_options("other")); !made) return made.error();
    return Ok{};
  });
  auto platform = std::make_unique<TestPlatform>();
  // The closures posted below use this on the main thread. The user thread only posts them and
  // does not touch the platform directly.
  TestPlatform& tp = *platform;
  Application application = builder.build(named_context(), std::move(platform)).value();
  App app = application.handle();
  // The user closes both windows, one after the other, once the loop runs.
  std::thread user([&] {
    (void)app.run_on_main([&] { tp.user_closes("other"); });
    (void)app.run_on_main([&] {
      EXPECT_TRUE(app.window("main"));  // one window left: still running
      tp.user_closes("main");
    });
  });
  // Blocks until the second closure has closed "main". The join after it must come before the
  // captured locals go out of scope.
  int status = application.run();
  user.join();
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(app.window("main"));
  // After the loop has ended, posting is refused with a false result, so a caller can tell that
  // its closure will not run.
  EXPECT_FALSE(app.run_on_main([] {}));
}

TEST(Exit, ExitStatusFromAnyThreadAndFirstOneWins) {
  for (bool from_worker : {false, true}) {
    Builder builder;
    // Declared outside the set-up step so that the thread outlives it and can be joined after
    // run().
    std::thread worker;
    builder.setup([&](App& app) -> Result<> {
      if (auto made = app.create_window(window_options("main")); !made) return made.error();
      // The worker captures its own copy of the handle, since the `app` reference belongs to the
      // set-up call, which may return before the thread runs.
      if (from_worker)
        worker = std::thread([app] { app.exit(3); });
      else
        app.exit(3);
      return Ok{};
    });
    auto platform = std::make_unique<TestPlatform>();
    TestPlatform& tp = *platform;
    Application application = builder.build(named_context(), std::move(platform)).value();
    EXPECT_EQ(application.run(), 3) << from_worker;
    // Destroying a thread that is still joinable terminates the process. In the round without a
    // worker there is nothing to join.
    if (worker.joinable()) worker.join();
    // The window going away afterwards cannot turn the status into 0.
    tp.user_closes("main");
    EXPECT_EQ(tp.exit_status(), 3);
  }
}

// Leaves a file behind when it is released.
struct MarkerService : Service {
  explicit MarkerService(std::string file) : path(std::move(file)) {}
  // The file is the evidence because a death test's child has its own memory: a log vector filled
  // there would not be seen by the parent.
  ~MarkerService() override { std::ofstream(path) << "released"; }
  std::string_view group() const override { return "marker"; }
  std::string path;
};

TEST(SetupDeathTest, AnErrorStopsWithItsTextAndReleasesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Named by the parent, so the re-run child writes where the parent looks.
  if (!std::getenv("CORE_DEATH_MARKER"))
    setenv("CORE_DEATH_MARKER",
           (::testing::TempDir() + "core-death-marker-" + std::to_string(getpid())).c_str(), 1);
  const std::string marker = std::getenv("CORE_DEATH_MARKER");
  // Clears what an earlier run may have left, as an old file would look like a release by the
  // child.
  std::remove(marker.c_str());
  Builder builder;
  builder.service(std::make_unique<MarkerService>(marker)).setup([](App& app) -> Result<> {
    auto made = app.create_window(window_options("main"));
    if (!made) return made.error();
    return Ok{};
  });
  auto platform = std::make_unique<TestPlatform>();
  // Arranges for create_window to fail with this text. The set-up step returns it as its own
  // error, and it ends up in the message matched below.
  platform->fail_create_window("no display for this window");
  Application application = builder.build(named_context(), std::move(platform)).value();
  // The leading ^ requires the message to be the first output on stderr, and the newline requires
  // the line to end right after the error text.
  EXPECT_DEATH((void)application.run(), "^Failed to setup app: no display for this window\n");
  // The parent's own application is still alive at this point and has not released its service, so
  // a file found here could only come from the child. The check must stay before the end of the
  // scope.
  EXPECT_FALSE(std::ifstream(marker).good()) << "the stopped process released its services";
}

// Fails its display start-up, as a platform without a display would.
struct NoDisplayPlatform : TestPlatform {
  // Returns the error without calling the base, so the test platform itself is never started.
  Result<> start(PlatformHost&) override { return Error{"cannot open display"}; }
};

TEST(BuilderRunDeathTest, FailuresStopWithTheProductName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto context = [] { return named_context("Vantrel"); };
  // With no platform given, only the start of the message is fixed. The next check also fixes the
  // error text that follows it.
  EXPECT_DEATH((void)Builder().run(context, nullptr), "^error while running Vantrel: ");
  EXPECT_DEATH((void)Builder().run(context, std::make_unique<NoDisplayPlatform>()),
               "^error while running Vantrel: cannot open display\n");
  // The explicit return type is needed because the lambda only throws. No context comes into
  // being, so the expected text is the exception's own, without the product name.
  auto broken = []() -> Context { throw std::runtime_error("icon data is damaged"); };
  EXPECT_DEATH((void)Builder().run(broken, std::make_unique<TestPlatform>()),
               "^icon data is damaged\n");
}

TEST(BuilderRun, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // Starts as true so that the test fails if the context function is never called. `stack` starts
  // at 0 for the same reason.
  bool on_caller = true;
  const pthread_t caller = pthread_self();
  Builder builder;
  builder.setup([](App& app) -> Result<> {
    app.exit(5);
    return Ok{};
  });
  int status = builder.run(
      [&] {
        // pthread_getattr_np is a GNU extension that reads the attributes of a running thread,
        // here the one that is building the context.
        pthread_attr_t attr;
        EXPECT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        EXPECT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
        pthread_attr_destroy(&attr);
        on_caller = pthread_equal(pthread_self(), caller);
        return named_context();
      },
      std::make_unique<TestPlatform>());
  EXPECT_EQ(status, 5);
  EXPECT_FALSE(on_caller);
  // At least 8 * 1024 * 1024 = 8388608 bytes. A larger stack also passes, as the system may round
  // the size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with macros, Clang through __has_feature. That one is asked in a
// nested #if, because a compiler without it could not parse the expression.
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#endif
#endif
#ifndef SANITIZED
// Gives the name a value in every build, so the test can use it in an ordinary if.
#define SANITIZED 0
#endif

TEST(BuilderRunDeathTest, NoRoomForTheStackStops) {
  if (SANITIZED) GTEST_SKIP() << "sanitizers reserve address space beyond any limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs only inside EXPECT_DEATH, so the lowered limit applies to the child and not to the tests
  // that follow.
  auto squeeze_then_run = [] {
    // Leave about 2 MiB of address space: the 8 MiB stack cannot be mapped.
    std::ifstream statm("/proc/self/statm");
    // The first number in statm is the total size of the process's address space, counted in
    // pages.
    unsigned long pages = 0;
    statm >> pages;
    rlim_t now = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    // Sets the soft and the hard limit alike. With 5000 pages of 4096 bytes in use, 20480000
    // bytes, the limit is 22577152, which leaves 2097152 bytes for a stack of 8388608.
    rlimit limit{now + 2 * 1024 * 1024, now + 2 * 1024 * 1024};
    setrlimit(RLIMIT_AS, &limit);
    (void)Builder().run([] { return named_context(); }, std::make_unique<TestPlatform>());
  };
  // The system's own wording follows the colon, so the pattern asks only that some text is there.
  EXPECT_DEATH(squeeze_then_run(), "^unable to create thread with 8MiB stack: .+\n");
}

TEST(Arguments, OverrideOrTheProcessOwn) {
  Builder with;
  with.arguments({"prog", "vantrel://auth?code=1"});
  EXPECT_EQ(test::start(with).app().arguments(),
            (std::vector<std::string>{"prog", "vantrel://auth?code=1"}));

  // Read from the system: exactly what main was given, program path first.
  Builder without;
  Harness h = test::start(without);
  // GoogleTest stores these before it removes its own flags from argv, so the comparison also
  // holds when the binary is started with such flags.
  EXPECT_EQ(h.app().arguments(), ::testing::internal::GetArgvs());
  // Ties the test to the name of the test binary: renaming that target means changing this text
  // too.
  EXPECT_NE(h.app().arguments().at(0).find("shell_core_tests"), std::string::npos);
}

TEST(Context, ServiceConfigurationByName) {
  Context context;
  context.service_configuration_map.emplace(
      "deep-link", nlohmann::json::parse(R"({"desktop":{"schemes":["vantrel"]}})"));
  const nlohmann::json* found = context.service_configuration("deep-link");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ((*found)["desktop"]["schemes"][0], "vantrel");
  // A name without an entry gives nullptr, and so does the empty name, so callers must check
  // before they dereference.
  EXPECT_EQ(context.service_configuration("opener"), nullptr);
  EXPECT_EQ(context.service_configuration(""), nullptr);
}

TEST(Windows, RegistryFindsWindowsAndWebViewsByLabel) {
  Builder builder;
  Harness h = test::start(builder);
  App app = h.app();
  EXPECT_FALSE(app.web_view("main"));
  auto made = app.create_window(window_options("main", "https://app.example/dashboard"));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->label(), "main");

  auto web_view = app.web_view("main");
  ASSERT_TRUE(web_view);
  EXPECT_EQ(web_view->window_label(), "main");
  auto views = app.web_views_of(web_view->window());
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].label(), "main");
  EXPECT_TRUE(app.window("main"));
  EXPECT_FALSE(app.window("other"));
  // A Window can be made by hand from any label. One with no real window behind it has no web
  // views, and asking is not an error.
  EXPECT_TRUE(app.web_views_of(Window(app.runtime(), "other")).empty());

  // A label in use is refused, and a refused window leaves nothing registered.
  EXPECT_FALSE(app.create_window(window_options("main")));
  h.platform.fail_create_window("refused");
  EXPECT_FALSE(app.create_window(window_options("second")));
  EXPECT_FALSE(app.web_view("second"));
  EXPECT_EQ(h.platform.window_labels(), std::vector<std::string>{"main"});

  // Only the main thread creates windows; any thread reads the registry.
  std::thread([&] {
    // Refused because of the calling thread: the label "third" is free. Reading the registry from
    // the same thread works.
    EXPECT_FALSE(app.create_window(window_options("third")));
    EXPECT_TRUE(app.web_view("main"));
  }).join();
}

TEST(Windows, NavigationAsksTheHookAndRequestsAreRecorded) {
  Builder builder;
  Harness h = test::start(builder);
  App app = h.app();
  std::vector<std::string> asked;
  WindowOptions s = window_options("main", "https://app.example/dashboard");
  // The hook is asked for the first page too, so it has to let that address through or the window
  // would not show it.
  s.on_navigation = [&](const NavigationRequest& request) {
    asked.push_back(request.target.href());
    return request.target.hostname() == "app.example" ? NavigationVerdict::go_ahead
                                                      : NavigationVerdict::cancel;
  };
  ASSERT_TRUE(app.create_window(std::move(s)));
  EXPECT_EQ(h.platform.window_state("main")->current_url, "https://app.example/dashboard");

  // The host is elsewhere.example, so the hook answers cancel, the call gives false and the
  // current address stays on the dashboard.
  EXPECT_FALSE(h.platform.page_navigates("main", parse("https://elsewhere.example/")));
  EXPECT_EQ(h.platform.window_state("main")->current_url, "https://app.example/dashboard");
  ASSERT_TRUE(app.web_view("main")->navigate(parse("https://app.example/next")));
  EXPECT_EQ(h.platform.window_state("main")->current_url, "https://app.example/next");
  // The list holds three addresses, the cancelled one among them, as the hook records before it
  // decides.
  EXPECT_EQ(asked,
            (std::vector<std::string>{"https://app.example/dashboard", "https://elsewhere.example/",
                                      "https://app.example/next"}));
  // With no handler a page's new window asks nobody.
  EXPECT_FALSE(h.platform.page_requests_new_window("main", parse("https://x.example/")));

  EXPECT_TRUE(app.open_uri("mailto:a@b.example"));
  h.platform.fail_open_uri(true);
  EXPECT_FALSE(app.open_uri("https://x.example/"));
  // Only what the application asked of the platform is listed, so the page's own navigation is
  // missing. The failed open_uri is there, because a request is recorded whether or not it
  // succeeds.
  EXPECT_EQ(h.platform.requests(),
            (std::vector<Request>{{Kind::create_window, "main", "https://app.example/dashboard"},
                                  {Kind::navigate, "main", "https://app.example/next"},
                                  {Kind::open_uri, "", "mailto:a@b.example"},
                                  {Kind::open_uri, "", "https://x.example/"}}));
}

// A service with one command that answers with what it was given.
struct EchoService : Service {
  std::string_view group() const override { return "echo"; }
  std::optional<CommandResult> call(App&, std::string_view command, const nlohmann::json& args,
                                    const Admission& admission) override {
    // nullopt says that the group has no such command, which the page sees as "Command
    // echo.unknown not found". It is different from a command that ran and failed.
    if (command != "say") return std::nullopt;
    return CommandResult(nlohmann::json{{"args", args}, {"allow", admission.scope.allow}});
  }
};

TEST(Bridge, CallsAreDecidedThenRoutedToTheServiceGroup) {
  Context context = named_context();
  Grant grant;
  grant.local = true;
  grant.remote_urls = {"https://app.example/*"};
  // The grant names only this window. "other" shows the same address below and is still refused,
  // so address and label must both match.
  grant.windows = {"main"};
  grant.scope.allow = {"from-grant"};
  context.permissions.allowed_commands["echo.say"] = {grant};
  // Granted on purpose although EchoService does not know it, and other.say although no service
  // has that group. Both pass the permission check and fail only in routing.
  context.permissions.allowed_commands["echo.unknown"] = {grant};
  context.permissions.allowed_commands["other.say"] = {grant};
  context.permissions.global_scopes["echo"].allow = {"from-group"};
  Builder builder;
  builder.service(std::make_unique<EchoService>());
  Harness h = test::start(builder, std::move(context));
  App app = h.app();
  ASSERT_TRUE(app.create_window(window_options("main", "https://app.example/page")));
  ASSERT_TRUE(app.create_window(window_options("other", "https://app.example/page")));
  ASSERT_TRUE(app.create_window(window_options("local", "app://localhost/index.html")));

  auto said = h.platform.page_calls("main", "echo.say", {{"x", 1}});
  ASSERT_TRUE(said) << said.error();
  EXPECT_EQ((*said)["args"]["x"], 1);
  // The service gets one merged list, with the grant's own entries first and those of the whole
  // group after them.
  EXPECT_EQ((*said)["allow"], (nlohmann::json{"from-grant", "from-group"}));

  struct Case {
    const char* web_view;
    const char* command;
    const char* rejected_with;
  };
  // The wording shows how far a call came: "not allowed by ACL" means that permission was refused,
  // "not found" that it was given but nothing answers. A bare name like print passes the check
  // from a local page and fails it from a remote one.
  const Case refused[] = {
      {"other", "echo.say", "Command echo.say not allowed by ACL"},  // window not granted
      {"main", "echo.unknown", "Command echo.unknown not found"},    // granted, not a command
      {"main", "other.say", "Command other.say not found"},          // no such group
      {"main", "opener.open_url", "Command opener.open_url not allowed by ACL"},
      {"main", "print", "Command print not allowed by ACL"},         // bare, remote
      {"local", "print", "Command print not found"},                 // bare, local
      {"local", "echo.say", "Command echo.say not allowed by ACL"},  // window not granted
      {"main", "bridge.fetch_channel_data", "no data is queued on this channel"},
      {"gone", "echo.say", "Command echo.say not allowed by ACL"},
  };
  for (const Case& c : refused) {
    // "gone" names no window at all and is answered with the same refusal as a window without a
    // grant.
    auto answer = h.platform.page_calls(c.web_view, c.command);
    ASSERT_FALSE(answer) << c.web_view << " " << c.command;
    EXPECT_EQ(answer.error(), c.rejected_with);
  }
}

}  // namespace
}  // namespace shell
