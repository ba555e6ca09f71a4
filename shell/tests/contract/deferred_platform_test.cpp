// The GTK platform before its start: the module is not loaded yet, and a call that needs it
// fails with a result or stops with a message that says so, never with a null dereference.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shell/gtk/gtk_platform.h"
#include "url/url.h"

namespace shell {
namespace {

TEST(DeferredPlatform, BeforeStartAWindowIsRefused) {
  auto platform = gtk::make_platform();
  WindowOptions options;
  options.label = "main";
  options.start_url = url::basic_url_parse("https://app.example/").value();
  Result<> made = platform->create_window(options);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message.find("before the GTK platform has started"), std::string::npos)
      << made.error().message;
  // Wakes and quits may come from any thread at any time: nothing to do yet.
  platform->wake();
  platform->quit(0);
}

TEST(DeferredPlatformDeathTest, BeforeStartOtherCallsStopSayingWhich) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const url::Url target = url::basic_url_parse("https://app.example/").value();
  const struct {
    const char* call;
    std::function<void(Platform&)> make;
  } cases[] = {
      {"Platform::run", [](Platform& p) { (void)p.run(); }},
      {"Platform::navigate", [&](Platform& p) { p.navigate("main", target); }},
      {"Platform::restore", [](Platform& p) { p.restore("main"); }},
      {"Platform::focus", [](Platform& p) { p.focus("main"); }},
      {"Platform::close", [](Platform& p) { p.close("main"); }},
      {"Platform::set_activation_token", [](Platform& p) { p.set_activation_token("t"); }},
  };
  for (const auto& c : cases) {
    auto platform = gtk::make_platform();
    EXPECT_DEATH(c.make(*platform),
                 std::string("GTK platform: called before Platform::start: ") + c.call)
        << c.call;
  }
}

}  // namespace
}  // namespace shell
