#include "gtk/page/navigation_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using shell::gtk::ask_new_window;
using shell::gtk::decide_navigation_of;
using shell::gtk::Navigation;

TEST(NavigationGate, AsksTheHookWithTheParsedUrl) {
  struct Case {
    const char* uri;
    bool answer;
    Navigation expected;
  };
  const Case cases[] = {
      {"https://example.com/a b?q#f", true, Navigation::go_ahead},
      {"https://example.com/", false, Navigation::cancel},
      {"about:blank", true, Navigation::go_ahead},
      {"data:text/html,<p>", false, Navigation::cancel},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    auto hook = [&](const shell::NavigationRequest& request) {
      asked.push_back(request.target.href());
      return c.answer ? shell::NavigationVerdict::go_ahead : shell::NavigationVerdict::cancel;
    };
    EXPECT_EQ(decide_navigation_of(c.uri, {}, hook), c.expected) << c.uri;
    ASSERT_EQ(asked.size(), 1u) << c.uri;
    EXPECT_EQ(asked[0], url::basic_url_parse(c.uri)->href());
  }
  EXPECT_EQ(decide_navigation_of("https://example.com/", {}, {}), Navigation::go_ahead);
}

TEST(NavigationGate, UnparsableUrlsAreCancelledUnasked) {
  for (const char* uri :
       {"", "not a url", "http://[::1", "https://exa mple.com/", "http://a:99999/"}) {
    bool asked = false;
    auto hook = [&](const shell::NavigationRequest&) {
      asked = true;
      return shell::NavigationVerdict::go_ahead;
    };
    EXPECT_EQ(decide_navigation_of(uri, {}, hook), Navigation::cancel) << uri;
    EXPECT_EQ(decide_navigation_of(uri, {}, {}), Navigation::cancel) << uri;
    EXPECT_FALSE(asked) << uri;

    bool handled = false;
    ask_new_window(uri, shell::Initiator::user,
                   [&](const shell::NavigationRequest&) { handled = true; });
    EXPECT_FALSE(handled) << uri;
  }
}

TEST(NavigationGate, NewWindowRequestsReachTheHandler) {
  std::optional<std::string> asked;
  ask_new_window("https://example.com/popup?x=1", shell::Initiator::user,
                 [&](const shell::NavigationRequest& request) { asked = request.target.href(); });
  EXPECT_EQ(asked, "https://example.com/popup?x=1");
  ask_new_window("https://example.com/", shell::Initiator::user, {});  // unset: nothing to call
}

}  // namespace
