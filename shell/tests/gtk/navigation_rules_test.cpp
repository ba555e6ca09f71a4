// The navigation gate's answers by who started a navigation and what is known of its frame, the
// loads that wait for their answer, and the frame rule's list.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "gtk/page/frame_rules.h"
#include "gtk/page/navigation_gate.h"

namespace {

using shell::FrameKnown;
using shell::Initiator;
using shell::NavigationVerdict;
using shell::gtk::decide_navigation_of;
using shell::gtk::FrameRule;
using shell::gtk::Navigation;
using shell::gtk::NavigationFacts;

TEST(NavigationGate, WaitingForTheTopLevelNeedsTheFrameRuleAndHappensOnce) {
  struct Case {
    FrameKnown frame;
    FrameRule rule;
    Navigation expected;
  };
  const Case cases[] = {
      {FrameKnown::not_yet, FrameRule::in_force, Navigation::until_top_level_known},
      // Without the rule a frame's load would reach its host: fails closed.
      {FrameKnown::not_yet, FrameRule::missing, Navigation::cancel},
      // Asked again, known: a hook that still puts it off is refused, never looped.
      {FrameKnown::top_level, FrameRule::in_force, Navigation::cancel},
  };
  for (const Case& c : cases) {
    std::vector<shell::NavigationRequest> asked;
    auto hook = [&](const shell::NavigationRequest& request) {
      asked.push_back(request);
      return NavigationVerdict::until_top_level_known;
    };
    const NavigationFacts facts{Initiator::user, c.frame, c.rule};
    EXPECT_EQ(decide_navigation_of("https://other.example/#x", facts, hook), c.expected);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].initiator, Initiator::user);
    EXPECT_EQ(asked[0].frame, c.frame);
    EXPECT_EQ(asked[0].target.href(), "https://other.example/#x");
  }
}

TEST(NavigationGate, NewWindowRequestsCarryWhoAsked) {
  for (Initiator initiator : {Initiator::user, Initiator::page}) {
    std::optional<Initiator> seen;
    shell::gtk::ask_new_window("https://example.com/", initiator,
                               [&](const shell::NavigationRequest& r) { seen = r.initiator; });
    EXPECT_EQ(seen, initiator);
  }
}

TEST(WaitingLoads, EachLoadIsAnsweredOnceAndOnlyTheLatestAreKept) {
  shell::gtk::WaitingLoads waiting(3);
  waiting.add("https://a.example/");
  waiting.add("https://a.example/");
  EXPECT_TRUE(waiting.take("https://a.example/"));
  EXPECT_TRUE(waiting.take("https://a.example/"));
  EXPECT_FALSE(waiting.take("https://a.example/"));
  EXPECT_FALSE(waiting.take("https://never.example/"));

  // A frame flood that the rule stopped never comes back: it must not pile up.
  for (int i = 0; i < 100; ++i)
    waiting.add("https://flood.example/" + std::to_string(i));
  EXPECT_EQ(waiting.size(), 3u);
  EXPECT_FALSE(waiting.take("https://flood.example/96"));
  EXPECT_TRUE(waiting.take("https://flood.example/99"));
}

// WebKit's rule filters are anchored regular expressions over the URL as WebKit writes it; the
// ECMAScript reading of the same pattern says which documents each rule meets.
struct Verdict {
  const char* url;
  bool blocked;
};

bool blocked_by(const nlohmann::json& rules, const std::string& url) {
  bool blocked = false;
  for (const auto& rule : rules) {
    const std::regex filter(rule["trigger"]["url-filter"].get<std::string>(),
                            std::regex::ECMAScript | std::regex::icase);
    if (!std::regex_search(url, filter)) continue;
    blocked = rule["action"]["type"] == "block";
  }
  return blocked;
}

TEST(FrameRules, FramesLoadOnlyTheNamedSourcesDocuments) {
  const std::string json = shell::gtk::frame_rules_json({
      {"http", "127.0.0.1", 8765},
      {"https", "app.vantrel.com", 443},
      {"https", "checkout.stripe.com", std::nullopt},
      {"https", "[::1]", 9000},
      {"ftp", "ignored.example", std::nullopt},
  });
  const auto rules = nlohmann::json::parse(json);
  for (const auto& rule : rules) {
    EXPECT_EQ(rule["trigger"]["resource-type"], nlohmann::json::array({"document"}));
    EXPECT_EQ(rule["trigger"]["load-context"], nlohmann::json::array({"child-frame"}));
  }
  EXPECT_EQ(rules[0]["action"]["type"], "block");
  const Verdict cases[] = {
      {"http://127.0.0.1:8765/frame", false},
      {"http://127.0.0.1:8765/", false},
      {"http://127.0.0.1:87650/", true},
      {"http://127.0.0.1:876/", true},
      {"http://127.0.0.1/", true},
      {"https://127.0.0.1:8765/", true},
      {"http://127.0.0.12:8765/", true},
      {"http://127.0.0.1:8765@evil.example/", true},
      {"https://app.vantrel.com/dashboard", false},
      {"https://app.vantrel.com:8443/", true},
      {"https://app.vantrel.com.evil.example/", true},
      {"https://appxvantrel.com/", true},
      {"https://checkout.stripe.com/c/pay", false},
      {"https://checkout.stripe.com:8443/", false},
      {"https://evil.checkout.stripe.com/", true},
      {"http://checkout.stripe.com/", true},
      {"https://[::1]:9000/", false},
      {"https://[::1]:9001/", true},
      {"https://ignored.example/", true},
      {"http://other.example/widget", true},
      // Not web documents: the rule leaves them to the navigation hook.
      {"about:blank", false},
      {"data:text/html,x", false},
      {"mailto:x@y", false},
  };
  for (const Verdict& c : cases)
    EXPECT_EQ(blocked_by(rules, c.url), c.blocked) << c.url;
}

TEST(FrameRules, TheStoredNameFollowsTheRules) {
  const std::string a = shell::gtk::frame_rules_json({{"https", "a.example", 443}});
  const std::string b = shell::gtk::frame_rules_json({{"https", "b.example", 443}});
  EXPECT_EQ(shell::gtk::frame_rules_identifier(a), shell::gtk::frame_rules_identifier(a));
  EXPECT_NE(shell::gtk::frame_rules_identifier(a), shell::gtk::frame_rules_identifier(b));
  EXPECT_TRUE(
      std::regex_match(shell::gtk::frame_rules_identifier(a), std::regex("frames-[0-9a-f]{16}")));
}

}  // namespace
