/*
 * Checks the path from a failed page load to what the user gets: an error domain and code become a
 * Failure, some failures earn a growing wait before the next try, and the page shown is a template
 * filled with escaped text. Crashes are counted apart from load errors, over a sliding minute.
 * Waits are returned and crash times passed in as values, so no test has to sleep.
 */
#include "gtk/page/recovery_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace shell::gtk;
using namespace std::chrono_literals;

// The same number means different things in different domains, so domain and code are judged
// together: 102 is Failure::none under both the policy and the internal domain, while an unknown
// domain gives Failure::failed. Failure::none marks a load that ended without anything to show the
// user, such as a cancelled one.
TEST(RecoveryPolicy, ClassifiesMainFrameLoadErrors) {
  const struct {
    std::string_view domain;
    int code;
    Failure expected;
  } cases[] = {
      {error_domain::io, io_error::connection_refused, Failure::unreachable},
      {error_domain::io, io_error::broken_pipe, Failure::unreachable},
      {error_domain::io, io_error::host_unreachable, Failure::unreachable},  // no route
      {error_domain::io, io_error::proxy_failed, Failure::unreachable},
      {error_domain::io, io_error::not_connected, Failure::unreachable},
      {error_domain::io, io_error::network_unreachable, Failure::offline},
      {error_domain::io, io_error::timed_out, Failure::timed_out},
      {error_domain::io, io_error::host_not_found, Failure::host_not_found},
      {error_domain::io, io_error::cancelled, Failure::none},
      {error_domain::io, 1, Failure::failed},  // not found: an internal page that is not there
      {error_domain::resolver, 0, Failure::host_not_found},
      {error_domain::tls, 4, Failure::insecure},
      {error_domain::webkit_network, webkit_network_error::cancelled, Failure::none},
      {error_domain::webkit_network, webkit_network_error::transport, Failure::unreachable},
      {error_domain::webkit_network, 301, Failure::failed},
      // Ignored by the navigation hook, or turned into a download.
      {error_domain::webkit_policy, 102, Failure::none},
      {error_domain::webkit_internal, webkit_internal_error::internal, Failure::unreachable},
      {error_domain::webkit_internal, 102, Failure::none},
      {"some-other-quark", 1, Failure::failed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_load_error(c.domain, c.code), c.expected) << c.domain << " " << c.code;

  for (Failure f :
       {Failure::offline, Failure::host_not_found, Failure::unreachable, Failure::timed_out})
    EXPECT_TRUE(retries_by_itself(f));
  for (Failure f : {Failure::insecure, Failure::page_crashed, Failure::failed})
    EXPECT_FALSE(retries_by_itself(f));
}

TEST(RecoveryPolicy, RetriesBackOffToAMinuteAndStartOverAfterASuccess) {
  RetrySchedule schedule;
  std::vector<long> waits;
  for (int i = 0; i < 8; ++i)
    waits.push_back(static_cast<long>(schedule.next().count()));
  // The wait doubles from 2 seconds; after 32 it would be 64, so it is capped at 60 and stays
  // there.
  EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60}));
  schedule.reset();
  EXPECT_EQ(schedule.next(), 2s);
}

TEST(RecoveryPolicy, AFailedPageWaitsLongerEachTimeUntilAPageShows) {
  // Each step: a failure (or none: a page of its own showed) and the wait it gets.
  struct Step {
    Failure failure;
    std::optional<std::chrono::seconds> wait;
  };
  // The waits grow across different kinds of failure: unreachable, timed_out and offline in a row
  // give 2, 4 and 8 seconds. After a page shows, the next failure waits 2 seconds again and not
  // 16. An insecure page gets no wait at all, since it isn't retried by itself.
  const Step steps[] = {
      {Failure::unreachable, 2s}, {Failure::timed_out, 4s},   {Failure::offline, 8s},
      {Failure::none, {}},        {Failure::unreachable, 2s}, {Failure::host_not_found, 4s},
      {Failure::insecure, {}},    {Failure::none, {}},        {Failure::timed_out, 2s},
  };
  FailedPage page;
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << n++);
    if (step.failure == Failure::none) {
      page.page_shown();
      EXPECT_EQ(page.uri(), "");
      EXPECT_EQ(page.failure(), Failure::none);
      continue;
    }
    EXPECT_EQ(page.failed(step.failure, "https://app.example/"), step.wait);
    EXPECT_EQ(page.uri(), "https://app.example/");
    EXPECT_EQ(page.failure(), step.failure);
  }
}

TEST(RecoveryPolicy, GivesUpOnTheThirdCrashWithinAMinute) {
  // An hour past the clock's epoch, so a default-constructed time point would lie far outside the
  // minute before t0.
  const auto t0 = CrashWindow::Clock::time_point{} + 1h;
  CrashWindow crashes;
  EXPECT_EQ(crashes.record(t0), CrashResponse::reload);
  EXPECT_EQ(crashes.record(t0 + 10s), CrashResponse::reload);
  EXPECT_EQ(crashes.record(t0 + 59s), CrashResponse::give_up);

  // Spread out, each end is reloaded: the first has left the window when the third comes.
  CrashWindow spread;
  EXPECT_EQ(spread.record(t0), CrashResponse::reload);
  EXPECT_EQ(spread.record(t0 + 30s), CrashResponse::reload);
  // The crash at t0 is now exactly 60 seconds old and no longer counts, which leaves two: those at
  // 30 and 60 seconds.
  EXPECT_EQ(spread.record(t0 + 60s), CrashResponse::reload);
  // Now the crashes at 30, 60 and 70 seconds all lie within 40 seconds, so the window slides with
  // each crash and doesn't restart after a quiet spell.
  EXPECT_EQ(spread.record(t0 + 70s), CrashResponse::give_up);
}

TEST(RecoveryPolicy, RendersThePageWithEveryFieldEscaped) {
  // The fields are title, heading, detail and note, in that order. The template asks for the note
  // before the detail, so swapping the two would show.
  const PageText text{"T<", "H & \"h\"", "D 'd'", "N>"};
  const std::string page = render_page(
      "<title>{{title}}</title>{{heading}}|{{note}}|{{detail}}|"
      "<a href=\"{{retry}}\">{{unknown}}</a>{{",
      text, "https://a.example/\"><script>x</script>?q=1&r=2");
  // A placeholder with an unknown name and an opening "{{" that is never closed are both copied
  // through unchanged. The escaped quote keeps the address from ending the href attribute early.
  EXPECT_EQ(page,
            "<title>T&lt;</title>H &amp; &quot;h&quot;|N&gt;|D &#39;d&#39;|"
            "<a href=\"https://a.example/&quot;&gt;&lt;script&gt;x&lt;/script&gt;?q=1&amp;r=2\">"
            "{{unknown}}</a>{{");
}

TEST(RecoveryPolicy, DescribesAFailureWithTheHostOrTheServer) {
  const PageText named = describe(Failure::unreachable, "Vantrel", "app.vantrel.com", "refused");
  EXPECT_EQ(named.heading, "Vantrel can't connect to app.vantrel.com right now.");
  EXPECT_EQ(named.detail, "refused");
  // With no host to name, the heading speaks of "The server", and the detail may be empty too.
  EXPECT_EQ(describe(Failure::timed_out, "Vantrel", "", "").heading,
            "The server is taking too long to respond.");
}

}  // namespace
