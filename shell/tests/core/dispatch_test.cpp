// Threads meeting the main-thread queue and the event list.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

namespace shell {
namespace {

using test::Harness;
using test::named_context;
using test::window_options;
using testing::Request;
using testing::TestPlatform;

TEST(Dispatch, PostsFromTwoThreadsKeepEachThreadsOrder) {
  constexpr int per_thread = 2000;
  std::vector<std::pair<int, int>> ran;  // (thread, sequence), touched on the main thread only
  std::atomic<bool> all_on_main{true};
  std::vector<std::thread> posters;
  Builder builder;
  builder.setup([&](App& app) -> Result<> {
    for (int t = 0; t < 2; ++t)
      posters.emplace_back([&, app, t] {
        for (int i = 0; i < per_thread; ++i) {
          Result<> posted = app.run_on_main([&, app, t, i] {
            if (!app.on_main_thread()) all_on_main = false;
            ran.emplace_back(t, i);
            if (ran.size() == 2 * per_thread) app.exit(0);
          });
          EXPECT_TRUE(posted);
        }
      });
    return Ok{};
  });
  Application application =
      builder.build(named_context(), std::make_unique<TestPlatform>()).value();
  EXPECT_EQ(application.run(), 0);
  for (auto& poster : posters)
    poster.join();

  ASSERT_EQ(ran.size(), 2u * per_thread);
  EXPECT_TRUE(all_on_main);
  int next[2] = {0, 0};
  for (auto [t, i] : ran) {
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
}

// Counts wakes that arrive before the display has started.
struct StartWatchingPlatform : TestPlatform {
  Result<> start(PlatformHost& host) override {
    started = true;
    return TestPlatform::start(host);
  }
  void wake() override {
    if (!started) early_wakes++;
    TestPlatform::wake();
  }
  std::atomic<bool> started{false};
  std::atomic<int> early_wakes{0};
};

// Posts from a thread while services are initialised, as a listener started there would.
struct EarlyPoster : Service {
  explicit EarlyPoster(std::vector<std::string>& to) : log(to) {}
  std::string_view group() const override { return "early"; }
  Launch initialise(App& app) override {
    std::thread([&, app] {
      EXPECT_TRUE(app.run_on_main([&, app] {
        log.push_back(app.on_main_thread() ? "posted early, ran on main" : "ran elsewhere");
        app.exit(0);
      }));
    }).join();
    return Launch::goes_on();
  }
  std::vector<std::string>& log;
};

TEST(Dispatch, RequestsPostedWhileBuildingWaitForTheLoop) {
  std::vector<std::string> log;
  Builder builder;
  builder.service(std::make_unique<EarlyPoster>(log)).setup([&](App&) -> Result<> {
    log.push_back("setup");
    return Ok{};
  });
  auto platform = std::make_unique<StartWatchingPlatform>();
  StartWatchingPlatform& tp = *platform;
  Application application = builder.build(named_context(), std::move(platform)).value();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(application.run(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"setup", "posted early, ran on main"}));
  EXPECT_EQ(tp.early_wakes, 0);
}

TEST(Dispatch, PostingFailsOnceTheLoopHasEnded) {
  Builder builder;
  builder.setup([](App& app) -> Result<> {
    if (auto made = app.create_window(window_options("main")); !made) return made.error();
    app.exit(0);
    return Ok{};
  });
  Application application =
      builder.build(named_context(), std::make_unique<TestPlatform>()).value();
  App app = application.handle();
  ASSERT_EQ(application.run(), 0);

  bool ran = false;
  std::thread([&] {
    EXPECT_FALSE(app.run_on_main([&] { ran = true; }));
    EXPECT_FALSE(app.window("main")->focus());
    EXPECT_FALSE(app.web_view("main")->navigate(test::parse("https://app.example/x")));
  }).join();
  EXPECT_FALSE(app.run_on_main([&] { ran = true; }));  // on the main thread too
  EXPECT_FALSE(ran);
}

TEST(Dispatch, EndedLoopDropsWhatWasQueued) {
  Builder builder;
  Harness h = test::start(builder);
  App app = h.app();
  bool ran = false;
  std::thread([&] { ASSERT_TRUE(app.run_on_main([&] { ran = true; })); }).join();
  h.platform.end_loop();
  h.platform.drain_pending();
  EXPECT_FALSE(ran);
  std::thread([&] { EXPECT_FALSE(app.run_on_main([] {})); }).join();
}

TEST(Dispatch, WorkerRequestsRunInOrderAndSkipWindowsThatHaveGone) {
  Builder builder;
  Harness h = test::start(builder);
  App app = h.app();
  ASSERT_TRUE(app.create_window(window_options("main")));
  ASSERT_TRUE(app.create_window(window_options("other")));
  Window other = *app.window("other");
  h.platform.set_minimized("main", true);
  h.platform.clear_requests();

  std::thread([&] {
    WebView main = *app.web_view("main");
    ASSERT_TRUE(main.navigate(test::parse("https://app.example/exchange")));
    ASSERT_TRUE(main.window().restore());
    ASSERT_TRUE(main.window().focus());
    ASSERT_TRUE(other.focus());  // carried out after "other" is closed below
  }).join();
  EXPECT_TRUE(h.platform.requests().empty());  // nothing yet: queued for the main thread

  h.platform.user_closes("other");
  h.platform.drain_pending();
  using Kind = Request::Kind;
  EXPECT_EQ(h.platform.requests(),
            (std::vector<Request>{{Kind::navigate, "main", "https://app.example/exchange"},
                                  {Kind::restore, "main", ""},
                                  {Kind::focus, "main", ""}}));
  EXPECT_TRUE(h.platform.window_state("main")->focused);
  EXPECT_FALSE(h.platform.exit_status());  // "main" is still open
}

// The platform opens URLs on the main thread; a worker waits there for the real answer.
TEST(Dispatch, WorkerHandOffsRunOnTheMainThreadAndAnswerTheirResult) {
  auto owned = std::make_unique<TestPlatform>();
  TestPlatform& platform = *owned;
  std::thread worker;
  Builder builder;
  builder.setup([&](App& app) -> Result<> {
    worker = std::thread([&, app] {
      EXPECT_TRUE(app.open_uri("mailto:a@b.example"));
      platform.fail_open_uri(true);
      Result<> failed = app.open_uri("https://x.example/");
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().message, "no application is registered for this URL");
      app.exit(0);
    });
    return Ok{};
  });
  Application application = builder.build(named_context(), std::move(owned)).value();
  EXPECT_EQ(application.run(), 0);
  worker.join();
  using Kind = Request::Kind;
  EXPECT_EQ(platform.requests(),
            (std::vector<Request>{{Kind::open_uri, "", "mailto:a@b.example"},
                                  {Kind::open_uri, "", "https://x.example/"}}));
}

TEST(Dispatch, WorkerHandOffFailsWhenTheLoopEndsBeforeIt) {
  Builder builder;
  Harness h = test::start(builder);
  App app = h.app();
  // Waiting on the main thread, which ends its loop instead of carrying the hand-off out.
  std::thread worker([&] {
    Result<> opened = app.open_uri("https://x.example/");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "the event loop has ended");
  });
  h.platform.end_loop();
  worker.join();
  EXPECT_TRUE(h.platform.requests().empty());
}

TEST(DispatchDeathTest, APlatformCallOffTheMainThreadStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Builder builder;
  Harness h = test::start(builder);
  ASSERT_TRUE(h.app().create_window(window_options("main")));
  const url::Url target = test::parse("https://app.example/x");
  EXPECT_DEATH(std::thread([&] { h.platform.navigate("main", target); }).join(),
               "main-thread-only call off the main thread: TestPlatform::navigate");
  EXPECT_DEATH(std::thread([&] { (void)h.platform.open_uri("https://x.example/"); }).join(),
               "main-thread-only call off the main thread: TestPlatform::open_uri");
}

TEST(Events, HandlersRunInOrderWithThePayload) {
  Builder builder;
  Harness h = test::start(builder);
  App app = h.app();
  std::vector<std::string> heard;
  app.listen("deep-link://new-url",
             [&](std::string_view p) { heard.push_back("1 " + std::string(p)); });
  app.listen("other", [&](std::string_view p) { heard.push_back("other " + std::string(p)); });
  ListenerId second = app.listen(
      "deep-link://new-url", [&](std::string_view p) { heard.push_back("2 " + std::string(p)); });
  app.emit("deep-link://new-url", R"(["vantrel://auth?code=1"])");
  app.unlisten(second);
  app.emit("deep-link://new-url", "x");
  app.emit("nobody", "y");
  EXPECT_EQ(heard, (std::vector<std::string>{"1 [\"vantrel://auth?code=1\"]",
                                             "2 [\"vantrel://auth?code=1\"]", "1 x"}));
}

TEST(Events, HandlerMayListenAndEmitFromInside) {
  Builder builder;
  Harness h = test::start(builder);
  App app = h.app();
  std::vector<std::string> heard;
  app.listen("a", [&, app](std::string_view p) {
    heard.push_back("a " + std::string(p));
    // Listening here takes effect from the next emit; emitting here runs at once.
    app.listen("a", [&](std::string_view q) { heard.push_back("late " + std::string(q)); });
    app.emit("b", p);
  });
  app.listen("b", [&](std::string_view p) { heard.push_back("b " + std::string(p)); });
  app.emit("a", "1");
  EXPECT_EQ(heard, (std::vector<std::string>{"a 1", "b 1"}));
  heard.clear();
  app.emit("a", "2");
  EXPECT_EQ(heard, (std::vector<std::string>{"a 2", "b 2", "late 2"}));
}

TEST(Events, EmittedOnTheCallingThreadWhileOthersListenAndEmit) {
  Builder builder;
  Harness h = test::start(builder);
  App app = h.app();
  constexpr int threads_n = 4, rounds = 200;
  std::atomic<int> own_calls[threads_n] = {};
  std::atomic<bool> on_emitter{true};
  std::atomic<int> shared_calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < threads_n; ++t)
    threads.emplace_back([&, app, t] {
      const auto me = std::this_thread::get_id();
      const std::string own = "own-" + std::to_string(t);
      app.listen(own, [&, me, t](std::string_view) {
        ++own_calls[t];
        if (std::this_thread::get_id() != me) on_emitter = false;
      });
      for (int i = 0; i < rounds; ++i) {
        // Meanwhile the shared list grows under the other threads' emits.
        app.listen("shared", [&](std::string_view) { ++shared_calls; });
        app.emit("shared", "");
        app.emit(own, "");
      }
    });
  for (auto& thread : threads)
    thread.join();
  for (auto& calls : own_calls)
    EXPECT_EQ(calls.load(), rounds);
  EXPECT_TRUE(on_emitter);
  // Every emit saw at least the listener its own thread had just added.
  EXPECT_GE(shared_calls.load(), threads_n * rounds);
}

}  // namespace
}  // namespace shell
