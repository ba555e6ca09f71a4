#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <thread>

#include "program.h"

namespace vantrel::testing {
namespace {

constexpr std::string_view exchange_prefix = "https://app.vantrel.com/api/auth/desktop/exchange?";

bool is_base64url_43(std::string_view text) {
  return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

// The verifier the exchange URL carries, checked against the challenge the browser was sent.
std::string verifier_of(const std::string& exchange, const std::string& challenge) {
  const auto at = exchange.rfind("&verifier=");
  if (at == std::string::npos) return {};
  std::string verifier = exchange.substr(at + 10);
  EXPECT_TRUE(is_base64url_43(verifier)) << exchange;
  EXPECT_EQ(pkce_challenge(verifier), challenge);
  return verifier;
}

TEST(SignInStart, ChallengeFunctionMatchesRfc7636AppendixB) {
  const std::uint8_t octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                 125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                 191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const std::string verifier = base64url(octets);
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pkce_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The tails of base64url without padding.
  const std::uint8_t tail[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(base64url(std::span(tail, 1)), "-w");
  EXPECT_EQ(base64url(std::span(tail, 2)), "-_8");
  EXPECT_EQ(base64url(tail), "-__-");
  EXPECT_EQ(base64url({}), "");
}

TEST(SignInStart, OpensTheStartPageWithAFreshChallengeAndKeepsItsVerifier) {
  Program program;
  std::set<std::string> challenges;
  for (int i = 0; i < 8; ++i) {
    const std::string challenge = program.start_sign_in_from_page(i % 2 ? "apple" : "google");
    EXPECT_TRUE(is_base64url_43(challenge)) << challenge;
    challenges.insert(challenge);
  }
  EXPECT_EQ(challenges.size(), 8u);

  // The page's own query is not carried over; the window stays where it was.
  program.platform().clear_requests();
  EXPECT_FALSE(program.platform().page_navigates(
      "main", parse("https://app.vantrel.com/api/auth/oauth/apple/start?redirect=/x&desktop=x")));
  const auto opened = program.opened();
  ASSERT_EQ(opened.size(), 1u);
  const std::string prefix = "https://app.vantrel.com/api/auth/oauth/apple/start?desktop=";
  ASSERT_EQ(opened[0].substr(0, prefix.size()), prefix);
  const std::string challenge = opened[0].substr(prefix.size());
  EXPECT_TRUE(is_base64url_43(challenge)) << opened[0];
  EXPECT_EQ(program.platform().window_state("main")->current_url,
            "https://app.vantrel.com/dashboard");

  // Only the last start is pending, and its verifier is the one whose challenge was opened.
  program.platform().clear_requests();
  complete_sign_in(program.app(), parse("vantrel://auth?code=c"));
  const auto requests = program.window_requests();
  ASSERT_FALSE(requests.empty());
  verifier_of(requests[0].url, challenge);
}

TEST(SignInStart, AFailedBrowserHandOffLeavesTheVerifierPending) {
  Program program;
  program.platform().fail_open_uri(true);
  const std::string challenge = program.start_sign_in_from_page();
  program.platform().fail_open_uri(false);
  complete_sign_in(program.app(), parse("vantrel://auth?code=c"));
  const auto requests = program.window_requests();
  ASSERT_EQ(requests.size(), 3u);
  verifier_of(requests[0].url, challenge);
}

struct CompletionCase {
  const char* link;
  std::optional<std::string> sent_code;  // the encoded code of the exchange URL; none: ignored
};

TEST(SignInCompletion, ReturnLinks) {
  const CompletionCase cases[] = {
      {"vantrel://auth?code=x", "x"},
      {"VANTREL://auth?code=x", "x"},
      {"vantrel://auth/any/path?state=1&code=x#top", "x"},
      {"vantrel://user:secret@auth:8080?code=x", "x"},
      {"vantrel://auth?c%6Fde=x", "x"},
      {"vantrel://auth?code=a&code=b", "a"},
      {"vantrel://auth?&&code=a", "a"},
      {"vantrel://auth?code", ""},
      {"vantrel://auth?code=", ""},
      {"vantrel://auth?code=a+b%2B", "a+b%2B"},
      {"vantrel://auth?code=%FF", "%EF%BF%BD"},
      {"vantrel://auth?code=%zz~é", "%25zz%7E%C3%A9"},
      {"vantrel://auth?code=a=b", "a%3Db"},
      {"vantrel://AUTH?code=x", std::nullopt},
      {"vantrel:auth?code=x", std::nullopt},
      {"vantrel:///auth?code=x", std::nullopt},
      {"vantrel://auth.example?code=x", std::nullopt},
      {"vantrel://auth?Code=x", std::nullopt},
      {"vantrel://auth?codes=x", std::nullopt},
      {"vantrel://auth#code=x", std::nullopt},
      {"vantrel://auth", std::nullopt},
      {"vantrels://auth?code=x", std::nullopt},
      {"https://auth/?code=x", std::nullopt},
  };
  for (const CompletionCase& c : cases) {
    SCOPED_TRACE(c.link);
    Program program;
    const std::string challenge = program.start_sign_in_from_page();
    complete_sign_in(program.app(), parse(c.link));
    const auto requests = program.window_requests();
    if (!c.sent_code) {
      EXPECT_TRUE(requests.empty());
      // Nothing was taken: the pending sign-in still completes.
      complete_sign_in(program.app(), parse("vantrel://auth?code=later"));
      const auto later = program.window_requests();
      ASSERT_FALSE(later.empty());
      EXPECT_EQ(later[0].url.substr(0, exchange_prefix.size() + 11),
                std::string(exchange_prefix) + "code=later&");
      continue;
    }
    ASSERT_EQ(requests.size(), 3u);
    const std::string expected_start =
        std::string(exchange_prefix) + "code=" + *c.sent_code + "&verifier=";
    EXPECT_EQ(requests[0].url.substr(0, expected_start.size()), expected_start);
    EXPECT_EQ(requests[0].url.size(), expected_start.size() + 43);
    verifier_of(requests[0].url, challenge);
    EXPECT_EQ(requests[0], (Request{Request::Kind::navigate, "main", requests[0].url}));
    EXPECT_EQ(requests[1], (Request{Request::Kind::restore, "main", ""}));
    EXPECT_EQ(requests[2], (Request{Request::Kind::focus, "main", ""}));
    EXPECT_EQ(program.platform().window_state("main")->current_url, requests[0].url);
  }
}

TEST(SignInCompletion, AReturnLinkIsGoodForOneCompletion) {
  Program program;
  program.platform().clear_requests();
  // Nothing pending: the window is not touched.
  complete_sign_in(program.app(), parse("vantrel://auth?code=early"));
  EXPECT_TRUE(program.window_requests().empty());

  (void)program.start_sign_in_from_page();
  complete_sign_in(program.app(), parse("vantrel://auth?code=first"));
  complete_sign_in(program.app(), parse("vantrel://auth?code=first"));
  complete_sign_in(program.app(), parse("vantrel://auth?code=second"));
  const auto requests = program.window_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].url.find("?code=first&"), std::string::npos);
}

TEST(SignInCompletion, MinimisedWindowIsRestoredThenFocused) {
  Program program;
  (void)program.start_sign_in_from_page();
  program.platform().set_minimized("main", true);
  complete_sign_in(program.app(), parse("vantrel://auth?code=x"));
  const auto state = program.platform().window_state("main");
  EXPECT_FALSE(state->minimized);
  EXPECT_TRUE(state->focused);
}

TEST(SignInCompletion, WithoutAMainWindowTheVerifierIsSpent) {
  Program program;
  (void)program.start_sign_in_from_page();
  program.platform().user_closes("main");
  program.platform().clear_requests();
  complete_sign_in(program.app(), parse("vantrel://auth?code=x"));
  EXPECT_TRUE(program.platform().requests().empty());
  EXPECT_EQ(program.app().state<PendingSignIn>().take(), std::nullopt);
}

// A forwarded link on the listener's thread and a delivered one on the main thread at once:
// exactly one of them gets the verifier.
TEST(SignInCompletion, ConcurrentCompletionsTakeTheVerifierOnce) {
  Program program;
  const shell::App app = program.app();
  for (int round = 0; round < 100; ++round) {
    start_sign_in(app, "google");
    program.platform().clear_requests();
    std::latch go(2);
    auto complete = [&](const char* link) {
      const url::Url parsed = parse(link);
      go.arrive_and_wait();
      complete_sign_in(app, parsed);
    };
    std::thread a(complete, "vantrel://auth?code=a");
    std::thread b(complete, "vantrel://auth?code=b");
    a.join();
    b.join();
    program.platform().drain_pending();
    const auto requests = program.window_requests();
    const auto navigations = std::count_if(requests.begin(), requests.end(), [](const Request& r) {
      return r.kind == Request::Kind::navigate;
    });
    ASSERT_EQ(navigations, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace vantrel::testing
