#include "gtk/desktop_services/download_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(DiskReserve, TheLesserOfOneGibibyteAndFivePercent) {
  struct Case {
    DiskSpace disk;
    std::uint64_t still_to_write;
    bool too_little;
  };
  const Case cases[] = {
      // A large disk keeps 1 GiB.
      {{1000 * kGiB, 2 * kGiB}, 0, false},
      {{1000 * kGiB, 2 * kGiB}, kGiB, false},
      {{1000 * kGiB, 2 * kGiB}, kGiB + 1, true},
      {{1000 * kGiB, kGiB - 1}, 0, true},
      // A small disk keeps 5 %: 10 MiB of 200 MiB.
      {{200 * kMiB, 50 * kMiB}, 40 * kMiB, false},
      {{200 * kMiB, 50 * kMiB}, 40 * kMiB + 1, true},
      {{200 * kMiB, 10 * kMiB}, 0, false},
      {{200 * kMiB, 10 * kMiB - 1}, 0, true},
      // 20 GiB: 5 % is exactly 1 GiB.
      {{20 * kGiB, kGiB}, 0, false},
      {{20 * kGiB, kGiB}, 1, true},
      // Nothing known of the disk, nothing to write.
      {{0, 0}, 0, false},
      // Sizes near the top of the range do not wrap.
      {{UINT64_MAX, UINT64_MAX}, UINT64_MAX, true},
      {{UINT64_MAX, UINT64_MAX}, UINT64_MAX - kGiB, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(leaves_too_little_space(c.disk, c.still_to_write), c.too_little)
        << c.disk.total << " total, " << c.disk.available << " available, " << c.still_to_write
        << " to write";
}

TEST(DownloadGate, APageAloneGetsABurstThenOneAMinuteThenTheQuestion) {
  using A = Admission;
  const auto t0 = DownloadClock::time_point{} + 1h;
  DownloadGate gate;
  // The user's own downloads never count.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(gate.admit(DownloadStart::user_action, t0), A::go);
  std::vector<A> seen;
  for (int i = 0; i < 3; ++i)
    seen.push_back(gate.admit(DownloadStart::page_alone, t0));
  seen.push_back(gate.admit(DownloadStart::page_alone, t0 + 1s));
  seen.push_back(gate.admit(DownloadStart::page_alone, t0 + 2s));
  seen.push_back(gate.admit(DownloadStart::user_action, t0 + 3s));
  EXPECT_EQ(seen, (std::vector<A>{A::go, A::go, A::go, A::ask, A::hold, A::go}));
  EXPECT_TRUE(gate.asking());
}

TEST(DownloadGate, AnAnswerHoldsUntilThePageChanges) {
  using A = Admission;
  struct Case {
    UserChoice choice;
    A then;
  };
  for (const Case& c : {Case{UserChoice::deny, A::refuse}, Case{UserChoice::allow, A::go}}) {
    const auto t0 = DownloadClock::time_point{} + 1h;
    DownloadGate gate;
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(gate.admit(DownloadStart::page_alone, t0), A::go);
    ASSERT_EQ(gate.admit(DownloadStart::page_alone, t0), A::ask);
    gate.answered(c.choice);
    EXPECT_FALSE(gate.asking());
    // Even once the budget has refilled: the user answered for this page.
    for (auto later : {t0 + 1s, t0 + 10min, t0 + 20min})
      EXPECT_EQ(gate.admit(DownloadStart::page_alone, later), c.then);
    EXPECT_EQ(gate.admit(DownloadStart::user_action, t0 + 20min), A::go);
    gate.page_changed();
    // A new page has the budget that is left (refilled over the minutes), then is asked anew.
    const auto t1 = t0 + 30min;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(gate.admit(DownloadStart::page_alone, t1), A::go);
    EXPECT_EQ(gate.admit(DownloadStart::page_alone, t1), A::ask);
    EXPECT_EQ(gate.admit(DownloadStart::page_alone, t1 + 1min), A::hold);
  }
}

TEST(DownloadGate, AnAnswerGivenAfterThePageChangedIsNotKeptForTheNewPage) {
  const auto t0 = DownloadClock::time_point{} + 1h;
  DownloadGate gate;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(gate.admit(DownloadStart::page_alone, t0), Admission::go);
  ASSERT_EQ(gate.admit(DownloadStart::page_alone, t0), Admission::ask);
  gate.page_changed();
  EXPECT_TRUE(gate.asking());  // the held downloads still wait for the answer
  gate.answered(UserChoice::deny);
  EXPECT_EQ(gate.admit(DownloadStart::page_alone, t0 + 1min), Admission::go);
  EXPECT_EQ(gate.admit(DownloadStart::page_alone, t0 + 1min), Admission::ask);
  // An answer with no question open changes nothing.
  DownloadGate fresh;
  fresh.answered(UserChoice::allow);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(fresh.admit(DownloadStart::page_alone, t0), Admission::go);
  EXPECT_EQ(fresh.admit(DownloadStart::page_alone, t0), Admission::ask);
}

TEST(NoticePacer, OneASecondAndTheRestSummedUp) {
  const auto t0 = DownloadClock::time_point{} + 1h;
  NoticePacer pacer;
  EXPECT_EQ(pacer.offer(false, t0), NoticePacer::Pace::show_now);
  EXPECT_FALSE(pacer.due());
  EXPECT_EQ(pacer.offer(false, t0 + 100ms), NoticePacer::Pace::later);
  EXPECT_EQ(pacer.offer(true, t0 + 200ms), NoticePacer::Pace::later);
  // Past the second, but the kept ones come first: this one joins them.
  EXPECT_EQ(pacer.offer(false, t0 + 1500ms), NoticePacer::Pace::later);
  EXPECT_EQ(pacer.due(), t0 + 1s);
  const NoticePacer::Kept kept = pacer.take(t0 + 1600ms);
  EXPECT_EQ(kept.finished, 2u);
  EXPECT_EQ(kept.failed, 1u);
  EXPECT_FALSE(pacer.due());
  // The summary counts as shown.
  EXPECT_EQ(pacer.offer(false, t0 + 2s), NoticePacer::Pace::later);
  EXPECT_EQ(pacer.due(), t0 + 2600ms);
  static_cast<void>(pacer.take(t0 + 2600ms));
  EXPECT_EQ(pacer.offer(false, t0 + 3600ms), NoticePacer::Pace::show_now);
}

TEST(NoticePacer, Summaries) {
  struct Case {
    NoticePacer::Kept kept;
    const char* text;
  };
  const Case cases[] = {
      {{3, 0}, "3 more downloads finished"},
      {{1, 0}, "1 more download finished"},
      {{0, 2}, "2 more downloads failed"},
      {{0, 1}, "1 more download failed"},
      {{2, 1}, "2 more downloads finished, 1 failed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(summary_of(c.kept), c.text);
}

}  // namespace
}  // namespace shell::gtk
