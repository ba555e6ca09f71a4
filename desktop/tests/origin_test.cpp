// The program built with an origin that carries capitals, the default port, a path, a query and
// a fragment.
#include <gtest/gtest.h>

#include "program.h"

namespace vantrel::testing {
namespace {

TEST(ServiceOrigin, PathQueryAndFragmentOfTheSetting) {
  EXPECT_EQ(built_in_service_origin(), "https://App.Vantrel.COM:443/base/path?a=1#frag");
  EXPECT_EQ(service_origin().href(), "https://app.vantrel.com/base/path?a=1#frag");

  Program program;
  auto& platform = program.platform();
  // The start page replaces the path and drops query and fragment.
  EXPECT_EQ(platform.window_options("main")->start_url.href(), "https://app.vantrel.com/dashboard");

  // The sign-in URLs keep the origin's query and fragment and append after its pair.
  platform.clear_requests();
  EXPECT_FALSE(platform.page_navigates(
      "main", parse("https://app.vantrel.com/api/auth/oauth/google/start")));
  const auto opened = program.opened();
  ASSERT_EQ(opened.size(), 1u);
  const std::string prefix = "https://app.vantrel.com/api/auth/oauth/google/start?a=1&desktop=";
  ASSERT_EQ(opened[0].substr(0, prefix.size()), prefix);
  ASSERT_EQ(opened[0].size(), prefix.size() + 43 + 5);
  EXPECT_EQ(opened[0].substr(prefix.size() + 43), "#frag");
  const std::string challenge = opened[0].substr(prefix.size(), 43);

  platform.clear_requests();
  complete_sign_in(program.app(), parse("vantrel://auth?code=a%20b"));
  const auto requests = program.window_requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string exchange =
      "https://app.vantrel.com/api/auth/desktop/exchange?a=1&code=a+b&verifier=";
  ASSERT_EQ(requests[0].url.substr(0, exchange.size()), exchange);
  EXPECT_EQ(requests[0].url.substr(exchange.size() + 43), "#frag");
  EXPECT_EQ(pkce_challenge(requests[0].url.substr(exchange.size(), 43)), challenge);
}

}  // namespace
}  // namespace vantrel::testing
