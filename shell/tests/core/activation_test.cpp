// The launch's activation token: taken out of the environment while the application is built,
// carried by the first window's presentation, and tokens handed to later focus requests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "harness.h"

namespace shell {
namespace {

using test::Harness;
using test::window_options;
using testing::Request;
using Kind = Request::Kind;

constexpr const char* kWayland = "XDG_ACTIVATION_TOKEN";
constexpr const char* kX11 = "DESKTOP_STARTUP_ID";

void put(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

TEST(LaunchToken, ReadFromEitherVariableWhichBothLeaveTheEnvironment) {
  struct Case {
    std::optional<std::string> wayland, x11, expected;
  };
  const std::string longest(1024, 'a');
  const Case cases[] = {
      {"wl-token", "x11-id_TIME42", "wl-token"},  // newer launchers set both: the same token
      {std::nullopt, "x11-id_TIME42", "x11-id_TIME42"},
      {"", "x11-id_TIME42", "x11-id_TIME42"},  // empty is no token
      {"line\nbreak", std::nullopt, std::nullopt},
      {"\xff\xfe", "ok", "ok"},  // not UTF-8
      {longest, std::nullopt, longest},
      {longest + "a", std::nullopt, std::nullopt},
      {"kde-1234-übung", std::nullopt, "kde-1234-übung"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wayland.value_or("(unset)") + " / " + c.x11.value_or("(unset)"));
    put(kWayland, c.wayland);
    put(kX11, c.x11);
    Builder builder;
    Harness h = test::start(builder);
    EXPECT_EQ(h.app().launch_token(), c.expected);
    EXPECT_EQ(std::getenv(kWayland), nullptr);
    EXPECT_EQ(std::getenv(kX11), nullptr);
  }
}

TEST(LaunchToken, TheFirstWindowIsPresentedWithItAndLaterFocusWithout) {
  Builder builder;
  builder.launch_token("launch-token").setup([](App& app) -> Result<> {
    if (auto made = app.create_window(window_options("main")); !made) return made.error();
    return Ok{};
  });
  Harness h = test::start(builder);
  EXPECT_EQ(h.platform.requests().at(0), (Request{Kind::activation_token, "", "launch-token"}));
  EXPECT_EQ(h.platform.requests().at(1).kind, Kind::create_window);
  EXPECT_EQ(h.platform.window_state("main")->presented_with, "launch-token");

  ASSERT_TRUE(h.app().window("main")->focus());
  EXPECT_TRUE(h.platform.window_state("main")->focused);
  EXPECT_EQ(h.platform.window_state("main")->presented_with, std::nullopt);
}

// What a platform does with the token (used once, by the next creation or focus) is held
// against every platform in the platform contract tests; here, the core's part.
TEST(ActivationToken, ComesBeforeTheFocusPostedAfterItAndNotOnceTheLoopHasEnded) {
  Builder builder;
  Harness h = test::start(builder);
  App app = h.app();
  Window window = app.create_window(window_options("main")).value();

  // From a worker thread, as forwarded launches are handled: queued in posting order.
  std::thread([&] {
    ASSERT_TRUE(app.set_activation_token("forwarded"));
    ASSERT_TRUE(window.focus());
  }).join();
  h.platform.drain_pending();
  EXPECT_EQ(h.platform.window_state("main")->presented_with, "forwarded");

  h.platform.end_loop();
  EXPECT_FALSE(app.set_activation_token("late"));
}

}  // namespace
}  // namespace shell
