// What leaves the window depends on who started the navigation: the user, or the page itself.

#include <gtest/gtest.h>

#include "program.h"

namespace vantrel::testing {
namespace {

using shell::FrameKnown;
using shell::Initiator;

struct Case {
  const char* target;
  Route by_user;
  Route by_page;            // asked when it is not known yet whose document it is
  Route by_page_top_level;  // asked again, known as the top page's
};

TEST(NavigationByWhom, OnlyTheUserSendsOtherSchemesOutAndFramesNeverDo) {
  const url::Url origin = parse("https://app.vantrel.com");
  constexpr Route stay = Route::stay, external = Route::external, refused = Route::refused,
                  sign_in = Route::sign_in, wait = Route::until_top_level_known;
  const Case cases[] = {
      // Another program for the page: only on the user's action.
      {"mailto:x@y.example", external, refused, refused},
      {"tel:+15555550100", external, refused, refused},
      {"smb://host/share", external, refused, refused},
      {"ssh://host", external, refused, refused},
      {"steam://run/1", external, refused, refused},
      {"x-rt:anything", external, refused, refused},
      // Never from web content, whoever asks.
      {"vantrel://auth?code=FORGED", refused, refused, refused},
      {"VANTREL://auth?code=x", refused, refused, refused},
      {"file:///etc/passwd", refused, refused, refused},
      {"file://host/share/x.pdf", refused, refused, refused},
      // Another site: the user's goes out at once; the page's waits to be known as the top
      // page's, and a frame's never goes.
      {"http://other.example/widget", external, wait, external},
      {"https://other.example/a?b#c", external, wait, external},
      {"http://app.vantrel.com/", external, wait, external},
      {"http://checkout.stripe.com/", external, wait, external},
      // What stays, stays whoever asks; the sign-in start needs no gesture.
      {"https://app.vantrel.com/dashboard", stay, stay, stay},
      {"https://checkout.stripe.com/c/pay/x", stay, stay, stay},
      {"about:blank", stay, stay, stay},
      {"data:text/html,x", stay, stay, stay},
      {"app://localhost/", stay, stay, stay},
      {"https://app.vantrel.com/api/auth/oauth/google/start", sign_in, sign_in, sign_in},
  };
  for (const Case& c : cases) {
    const url::Url target = parse(c.target);
    EXPECT_EQ(route_navigation(origin, {target, Initiator::user}).route, c.by_user) << c.target;
    EXPECT_EQ(route_navigation(origin, {target, Initiator::user, FrameKnown::top_level}).route,
              c.by_user)
        << c.target;
    EXPECT_EQ(route_navigation(origin, {target, Initiator::page}).route, c.by_page) << c.target;
    EXPECT_EQ(route_navigation(origin, {target, Initiator::page, FrameKnown::top_level}).route,
              c.by_page_top_level)
        << c.target;
  }
}

TEST(NavigationByWhom, NewWindowsOnlyForTheUserAndNeverForOwnLinksOrFiles) {
  const struct {
    const char* target;
    Route by_user;
  } cases[] = {
      {"https://example.com/x", Route::external},
      {"https://app.vantrel.com/dashboard", Route::external},
      {"mailto:x@y.example", Route::external},
      {"about:blank", Route::external},
      {"vantrel://auth?code=FORGED", Route::refused},
      {"file:///etc/hostname", Route::refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_new_window({parse(c.target), Initiator::user}), c.by_user) << c.target;
    EXPECT_EQ(route_new_window({parse(c.target), Initiator::page}), Route::refused) << c.target;
  }
}

TEST(NavigationByWhom, FramesMayLoadTheServiceOriginAndTrustedHostsOnly) {
  EXPECT_EQ(frame_sources(parse("https://app.vantrel.com")),
            (std::vector<shell::FrameSource>{
                {"https", "app.vantrel.com", 443},
                {"https", "challenges.cloudflare.com", std::nullopt},
                {"https", "checkout.stripe.com", std::nullopt},
                {"https", "billing.stripe.com", std::nullopt},
            }));
  EXPECT_EQ(frame_sources(parse("http://127.0.0.1:8765")).front(),
            (shell::FrameSource{"http", "127.0.0.1", 8765}));
}

// Through the hook the main window installed: a page's own hand-outs reach the system only as
// the top page's web navigations; nothing of another scheme.
TEST(NavigationByWhom, TheHookHandsOutWhatThePageDidOnlyAsTheTopPage) {
  Program program;
  auto& platform = program.platform();
  platform.clear_requests();
  for (const char* target :
       {"mailto:a@b.example", "smb://host/share", "vantrel://auth?code=x", "file:///etc/passwd"})
    EXPECT_FALSE(platform.page_navigates("main", parse(target), Initiator::page)) << target;
  EXPECT_TRUE(
      platform.page_requests_new_window("main", parse("https://example.com/"), Initiator::page));
  EXPECT_TRUE(program.opened().empty());

  // The test platform's loads are the top page's: asked again as such, it goes to the browser.
  EXPECT_FALSE(
      platform.page_navigates("main", parse("https://example.com/p?q#f"), Initiator::page));
  EXPECT_EQ(program.opened(), std::vector<std::string>{"https://example.com/p?q#f"});
  EXPECT_EQ(platform.window_state("main")->current_url, "https://app.vantrel.com/dashboard");

  // The web app may send an expired session to sign-in by itself.
  platform.clear_requests();
  EXPECT_FALSE(platform.page_navigates(
      "main", parse("https://app.vantrel.com/api/auth/oauth/apple/start"), Initiator::page));
  ASSERT_EQ(program.opened().size(), 1u);
  EXPECT_EQ(program.opened()[0].rfind("https://app.vantrel.com/api/auth/oauth/apple/start?", 0),
            0u);
}

}  // namespace
}  // namespace vantrel::testing
