// The desktop sign-in under load: a start racing a forwarded completion, and deep-link and
// forwarded payloads of 10,000 URLs, on the test platform.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <atomic>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "program.h"
#include "url/form_urlencoded.h"

namespace vantrel::testing {
namespace {

std::string s256(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> octets{};
  std::copy(digest.begin(), digest.end(), octets.begin());
  return base64url(octets);
}

struct Exchange {
  std::string code, verifier;
};

// The exchange navigations among the recorded requests.
std::vector<Exchange> exchanges(const Program& program) {
  const std::string prefix = "https://app.vantrel.com/api/auth/desktop/exchange?";
  std::vector<Exchange> out;
  for (const Request& r : program.window_requests()) {
    if (r.kind != Request::Kind::navigate) continue;
    EXPECT_EQ(r.url.substr(0, prefix.size()), prefix);
    const auto pairs = url::form_urlencoded_parse(std::string_view(r.url).substr(prefix.size()));
    if (pairs.size() != 2) {
      ADD_FAILURE() << "exchange query: " << r.url;
      continue;
    }
    out.push_back({pairs[0].second, pairs[1].second});
  }
  return out;
}

// Each round: the page starts a sign-in on the main thread and then a deep link for it arrives
// there too, while a later launch forwards a return link on another thread. Whatever the
// interleaving, exactly one of the two completions takes the round's verifier, and the
// verifier it presents is the one whose challenge went to the browser. Most rounds leave the
// interleaving to the scheduler; on a loaded machine it may never put the forwarded completion
// between the start and the delivered one, so every tenth round places it there, and the next
// after both, so that each outcome is sure to be checked.
TEST(SignInRace, StartAgainstForwardedCompletion) {
  enum class Order { raced, forwarded_between, forwarded_last };
  Program program;
  const shell::App app = program.app();
  const url::Url start = parse("https://app.vantrel.com/api/auth/oauth/google/start");
  std::mt19937 random(20261218);
  int forwarded_won = 0, delivered_won = 0, raced_forwarded_won = 0, raced = 0;
  std::atomic<unsigned> spun{0};
  constexpr int rounds = 10000;
  for (int round = 0; round < rounds; ++round) {
    const Order order = round % 10 == 0   ? Order::forwarded_between
                        : round % 10 == 1 ? Order::forwarded_last
                                          : Order::raced;
    program.platform().clear_requests();
    const std::string forwarded_code = "f" + std::to_string(round);
    const std::string delivered_code = "d" + std::to_string(round);
    // Spread the forwarded completion over the whole start, so every interleaving can occur.
    const auto delay = static_cast<unsigned>(random() % 4000);
    std::latch go(order == Order::raced ? 2 : 1);
    auto forward = [&] {
      std::vector<std::string> arguments = {"vantrel-desktop",
                                            "vantrel://auth?code=" + forwarded_code};
      go.arrive_and_wait();
      for (unsigned spin = 0; spin < delay; ++spin)
        spun.fetch_add(1, std::memory_order_relaxed);
      shell::App own = app;  // the listener holds a handle of its own
      on_second_instance(own, std::move(arguments), "/");
    };
    std::thread listener;
    if (order == Order::raced) {
      listener = std::thread(forward);
      go.arrive_and_wait();
    }
    ASSERT_FALSE(program.platform().page_navigates("main", start));
    if (order == Order::forwarded_between) std::thread(forward).join();
    on_deep_link_urls(app, "[\"vantrel://auth?code=" + delivered_code + "\"]");
    if (order == Order::forwarded_last) std::thread(forward).join();
    if (listener.joinable()) listener.join();
    program.platform().drain_pending();

    const auto opened = program.opened();
    ASSERT_EQ(opened.size(), 1u) << "round " << round;
    const std::string challenge = opened[0].substr(opened[0].find("desktop=") + 8);
    const auto done = exchanges(program);
    ASSERT_EQ(done.size(), 1u) << "round " << round;
    ASSERT_EQ(s256(done[0].verifier), challenge) << "round " << round;
    if (done[0].code == forwarded_code) {
      ++forwarded_won;
      if (order == Order::raced) ++raced_forwarded_won;
    } else if (done[0].code == delivered_code) {
      ++delivered_won;
    } else {
      FAIL() << "round " << round << ": code " << done[0].code;
    }
    if (order == Order::forwarded_between) {
      EXPECT_EQ(done[0].code, forwarded_code) << "round " << round;
    } else if (order == Order::forwarded_last) {
      EXPECT_EQ(done[0].code, delivered_code) << "round " << round;
    }
    if (order == Order::raced) ++raced;
    ASSERT_EQ(app.state<PendingSignIn>().take(), std::nullopt) << "round " << round;
  }
  EXPECT_GT(forwarded_won, 0);
  EXPECT_GT(delivered_won, 0);
  std::printf(
      "forwarded completion won %d rounds, delivered one %d; of the %d raced rounds the "
      "forwarded one won %d\n",
      forwarded_won, delivered_won, raced, raced_forwarded_won);
}

std::string payload(const std::vector<std::string>& urls) {
  nlohmann::json list = urls;
  return list.dump();
}

// 10,000 URLs in one notification or one launch: every element is read, in order, and only
// the first return link with a code completes.
TEST(LongPayloads, TenThousandUrls) {
  std::vector<std::string> mixed;
  for (int i = 0; i < 10000; ++i)
    mixed.push_back(i == 6000    ? "vantrel://auth?code=the-one"
                    : i % 3 == 0 ? "vantrel://auth?state=" + std::to_string(i)  // no code
                    : i % 3 == 1 ? "https://example.com/" + std::to_string(i)
                                 : "vantrel://AUTH?code=" + std::to_string(i));
  std::vector<std::string> links;
  for (int i = 0; i < 10000; ++i)
    links.push_back("vantrel://auth?code=" + std::to_string(i));
  std::vector<std::string> bad_last = links;
  bad_last.back() = "not/absolute";

  struct Case {
    const char* what;
    const std::vector<std::string>& urls;
    std::optional<std::string> code;  // completed with, or nothing
  };
  const Case cases[] = {
      {"one return link among others", mixed, "the-one"},
      {"every element a return link", links, "0"},
      {"the last element not absolute", bad_last, std::nullopt},
  };
  for (const Case& c : cases) {
    for (const bool forwarded : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (forwarded ? ", forwarded" : ", delivered"));
      Program program;
      (void)program.start_sign_in_from_page();
      if (forwarded) {
        std::vector<std::string> arguments = {"vantrel-desktop"};
        arguments.insert(arguments.end(), c.urls.begin(), c.urls.end());
        shell::App app = program.app();
        on_second_instance(app, std::move(arguments), "/");
      } else {
        on_deep_link_urls(program.app(), payload(c.urls));
      }
      program.platform().drain_pending();
      const auto done = exchanges(program);
      // A launch hands on each URL that parses by itself, so a bad last one spoils nothing.
      const auto expected = (forwarded && !c.code) ? std::optional<std::string>("0") : c.code;
      if (expected) {
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].code, *expected);
      } else {
        EXPECT_TRUE(done.empty());
        EXPECT_NE(program.app().state<PendingSignIn>().take(), std::nullopt);
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::testing
