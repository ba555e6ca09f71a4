#include <gtest/gtest.h>

#include "program.h"

namespace vantrel::testing {
namespace {

struct Case {
  const char* target;
  Route route;
  std::string_view provider = {};
};

std::string describe(Route route) {
  switch (route) {
    case Route::stay:
      return "stay";
    case Route::external:
      return "external";
    case Route::sign_in:
      return "sign_in";
    case Route::refused:
      return "refused";
    case Route::until_top_level_known:
      return "until_top_level_known";
  }
  return "?";
}

// As the user's clicks: what a page does by itself is in navigation_gesture_test.cpp.
void expect_routes(std::string_view origin_text, std::initializer_list<Case> cases) {
  const url::Url origin = parse(origin_text);
  for (const Case& c : cases) {
    const NavigationRoute got = route_navigation(origin, {parse(c.target), shell::Initiator::user});
    EXPECT_EQ(describe(got.route), describe(c.route)) << c.target;
    EXPECT_EQ(got.provider, c.provider) << c.target;
  }
}

TEST(NavigationPolicy, SortsBySchemeOriginSignInPathAndTrustedHost) {
  expect_routes(
      "https://app.vantrel.com",
      {
          // Documents of their own and the shell's content stay whatever their host.
          {"about:blank", Route::stay},
          {"about:srcdoc", Route::stay},
          {"data:text/html,<p>hi</p>", Route::stay},
          {"blob:https://app.vantrel.com/0b7d8c1e", Route::stay},
          {"blob:https://evil.test/0b7d8c1e", Route::stay},
          {"app://localhost/index.html", Route::stay},
          {"asset://localhost/x.png", Route::stay},
          // Every other scheme goes to the system, but a local file and the program's own link.
          {"file:///etc/passwd", Route::refused},
          {"mailto:support@vantrel.example", Route::external},
          {"tel:+15555550100", Route::external},
          {"vantrel://auth?code=x", Route::refused},
          {"javascript:alert(1)", Route::external},
          {"ftp://app.vantrel.com/", Route::external},
          {"wss://app.vantrel.com/socket", Route::external},
          // The web app's own pages, default port written out or not.
          {"https://app.vantrel.com/dashboard", Route::stay},
          {"https://app.vantrel.com:443/dashboard", Route::stay},
          {"https://app.vantrel.com:0443/dashboard", Route::stay},
          {"https://APP.Vantrel.COM/dashboard", Route::stay},
          {"https://app.vantrel.com/api/auth/desktop/exchange?code=a&verifier=b", Route::stay},
          // Same host, another scheme or port: another origin, and not a trusted host.
          {"http://app.vantrel.com/dashboard", Route::external},
          {"https://app.vantrel.com:8443/dashboard", Route::external},
          // Sign-in starts.
          {"https://app.vantrel.com/api/auth/oauth/google/start", Route::sign_in, "google"},
          {"https://app.vantrel.com/api/auth/oauth/apple/start", Route::sign_in, "apple"},
          {"https://app.vantrel.com/api/auth/oauth/google/start?state=1&x", Route::sign_in,
           "google"},
          {"https://app.vantrel.com/api/auth/oauth/google/start#link", Route::sign_in, "google"},
          {"https://app.vantrel.com/api/auth/oauth/google/start?LINK=1", Route::sign_in, "google"},
          {"https://app.vantrel.com/api/auth/oauth/google/start?links=1", Route::sign_in, "google"},
          {"https://app.vantrel.com/api/auth/oauth/google/start?linked", Route::sign_in, "google"},
          {"https://app.vantrel.com/api/auth/oauth/google/./start", Route::sign_in, "google"},
          {"https://app.vantrel.com/api/auth/oauth/x/../google/start", Route::sign_in, "google"},
          // A "link" pair, however written, makes it an ordinary page.
          {"https://app.vantrel.com/api/auth/oauth/google/start?link=1", Route::stay},
          {"https://app.vantrel.com/api/auth/oauth/apple/start?link=", Route::stay},
          {"https://app.vantrel.com/api/auth/oauth/google/start?link", Route::stay},
          {"https://app.vantrel.com/api/auth/oauth/google/start?a=1&link&b=2", Route::stay},
          {"https://app.vantrel.com/api/auth/oauth/google/start?l%69nk=1", Route::stay},
          // Near misses of the start path stay without a sign-in.
          {"https://app.vantrel.com/api/auth/oauth/google/start/", Route::stay},
          {"https://app.vantrel.com/api/auth/oauth/Google/start", Route::stay},
          {"https://app.vantrel.com/api/auth/oauth/%67oogle/start", Route::stay},
          {"https://app.vantrel.com/api/auth/oauth/github/start", Route::stay},
          {"https://app.vantrel.com/API/auth/oauth/google/start", Route::stay},
          {"https://app.vantrel.com/api/auth/oauth/google/start.html", Route::stay},
          // Trusted hosts stay under https on any port and path; a start path there is no start.
          {"https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/b", Route::stay},
          {"https://checkout.stripe.com/c/pay/cs_test_1", Route::stay},
          {"https://billing.stripe.com/p/session/test_1", Route::stay},
          {"https://checkout.stripe.com:8443/", Route::stay},
          {"https://checkout.stripe.com/api/auth/oauth/google/start", Route::stay},
          // Under plain http they are foreign pages, whatever the port.
          {"http://checkout.stripe.com/", Route::external},
          {"http://billing.stripe.com:443/", Route::external},
          {"http://challenges.cloudflare.com:8443/cdn-cgi/x", Route::external},
          // The shell's pages are app documents only: a web host by the name is loopback.
          {"http://app.localhost/", Route::external},
          {"http://app.localhost:8765/index.html", Route::external},
          {"https://app.localhost:8443/index.html", Route::external},
          {"https://app.localhost/", Route::external},
          {"app://localhost/index.html?x", Route::stay},
          // Everything else goes to the system.
          {"https://example.com/", Route::external},
          {"https://stripe.com/", Route::external},
          {"https://cloudflare.com/", Route::external},
          {"https://localhost/", Route::external},
      });
}

TEST(NavigationPolicy, AdversarialHostsNeverPassForTrustedOnes) {
  expect_routes(
      "https://app.vantrel.com",
      {
          // Sub-domains and look-alike suffixes.
          {"https://evil.checkout.stripe.com/", Route::external},
          {"https://notcheckout.stripe.com/", Route::external},
          {"https://checkout.stripe.com.evil.test/", Route::external},
          {"https://app.vantrel.com.evil.test/", Route::external},
          {"https://evil.app.vantrel.com/", Route::external},
          {"https://x.app.localhost/", Route::external},
          {"https://challenges.cloudflare.com-evil.test/", Route::external},
          // User info before the host: the host is what follows "@".
          {"https://checkout.stripe.com@evil.test/", Route::external},
          {"https://app.vantrel.com:443@evil.test/", Route::external},
          {"https://evil.test@checkout.stripe.com/", Route::stay},
          {"https://user:pass@app.vantrel.com/dashboard", Route::stay},
          // A trailing dot is another host by the URL Standard.
          {"https://checkout.stripe.com./", Route::external},
          {"https://app.vantrel.com./dashboard", Route::external},
          // Capitals, percent-encoding and IDN are compared after the parser's canonical form.
          {"https://CHECKOUT.Stripe.COM/", Route::stay},
          {"https://checkout%2Estripe%2Ecom/", Route::stay},
          {"https://app%2evantrel%2ecom/api/auth/oauth/google/start", Route::sign_in, "google"},
          {"https://checkоut.stripe.com/", Route::external},  // Cyrillic "о"
          {"https://ｃｈｅｃｋｏｕｔ.stripe.com/",
           Route::stay},  // full-width maps to ASCII
                          // Backslashes are slashes in web URLs: they end the host.
          {"https://app.vantrel.com\\evil.test/", Route::stay},
          {"https://evil.test\\@checkout.stripe.com/", Route::external},
          {"https://evil.test\\.checkout.stripe.com/", Route::external},
          // Tabs and newlines are removed before parsing.
          {"https://check\tout.stripe.com/", Route::stay},
          {"https://evil.te\nst/", Route::external},
          {"https://app.vantrel.com/api/auth/oauth/goo\ngle/start", Route::sign_in, "google"},
          // Default ports written out.
          {"https://checkout.stripe.com:443/", Route::stay},
          {"http://checkout.stripe.com:80/", Route::external},
          {"https://app.vantrel.com:443/api/auth/oauth/apple/start", Route::sign_in, "apple"},
      });
}

TEST(NavigationPolicy, AddressHostsCompareByValue) {
  expect_routes("http://127.0.0.1:8765",
                {
                    {"http://127.0.0.1:8765/dashboard", Route::stay},
                    {"http://0x7f.1:8765/dashboard", Route::stay},
                    {"http://2130706433:8765/dashboard", Route::stay},
                    {"http://127.1:8765/api/auth/oauth/google/start", Route::sign_in, "google"},
                    {"http://0177.0.0.01:8765/", Route::stay},
                    {"http://127.0.0.1:8766/", Route::external},
                    {"http://127.0.0.2:8765/", Route::external},
                    {"https://127.0.0.1:8765/", Route::external},
                    {"http://localhost:8765/", Route::external},
                    {"http://[::ffff:127.0.0.1]:8765/", Route::external},
                });
  expect_routes("http://[::1]:8765", {
                                         {"http://[0:0::1]:8765/x", Route::stay},
                                         {"http://[::2]:8765/x", Route::external},
                                     });
}

// The hook as the web view calls it: what stays goes ahead, everything else is cancelled and
// has gone to the system, exactly once and in its complete serialization.
TEST(NavigationPolicy, HookCancelsAndHandsOffOrStartsSignIn) {
  Program program;
  auto& platform = program.platform();
  platform.clear_requests();

  EXPECT_TRUE(platform.page_navigates("main", parse("https://app.vantrel.com/settings?tab=1")));
  EXPECT_TRUE(platform.page_navigates("main", parse("https://checkout.stripe.com/c/pay/x")));
  EXPECT_TRUE(program.opened().empty());

  EXPECT_FALSE(platform.page_navigates("main", parse("https://example.com/a b?q=é#frag")));
  EXPECT_FALSE(platform.page_navigates("main", parse("mailto:a@b.example")));
  EXPECT_EQ(program.opened(), (std::vector<std::string>{"https://example.com/a%20b?q=%C3%A9#frag",
                                                        "mailto:a@b.example"}));
  EXPECT_EQ(platform.window_state("main")->current_url, "https://checkout.stripe.com/c/pay/x");

  // A failed hand-off still cancels.
  platform.fail_open_uri(true);
  EXPECT_FALSE(platform.page_navigates("main", parse("tel:+1")));
  EXPECT_EQ(program.opened().size(), 3u);
}

TEST(NewWindowHandler, EveryRequestOfTheUserGoesToTheSystemAndNoWindowIsMade) {
  Program program;
  auto& platform = program.platform();
  platform.clear_requests();
  for (const char* target :
       {"https://app.vantrel.com/dashboard", "https://example.com/x?y#z", "about:blank"}) {
    EXPECT_TRUE(platform.page_requests_new_window("main", parse(target)));
  }
  EXPECT_EQ(program.opened(),
            (std::vector<std::string>{"https://app.vantrel.com/dashboard",
                                      "https://example.com/x?y#z", "about:blank"}));
  EXPECT_EQ(platform.window_labels(), std::vector<std::string>{"main"});
}

}  // namespace
}  // namespace vantrel::testing
