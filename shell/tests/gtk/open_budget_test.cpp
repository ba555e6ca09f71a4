#include "gtk/page/open_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::gtk::OpenBudget;
using namespace std::chrono_literals;

// Each step: milliseconds since the start, and whether an open then goes through.
struct Step {
  int at_ms;
  bool allowed;
};

void play(std::initializer_list<Step> steps) {
  OpenBudget budget(3, 1s);
  const OpenBudget::Clock::time_point start{};
  for (const Step& step : steps)
    EXPECT_EQ(budget.try_take(start + std::chrono::milliseconds(step.at_ms)), step.allowed)
        << "at " << step.at_ms << " ms";
}

TEST(OpenBudget, BurstOfThreeThenOneASecond) {
  // A flood: three at once, then only what each second gives back (two seconds, two opens).
  play({{0, true},
        {0, true},
        {1, true},
        {2, false},
        {500, false},
        {999, false},
        {1000, true},
        {1001, false},
        {1999, false},
        {2000, true},
        {4000, true},
        {4000, true},
        {4000, false}});
}

TEST(OpenBudget, RefillsUpToTheBurstOnly) {
  // An hour of quiet still gives only three; a partial second is kept towards the next open.
  play({{0, true},
        {3600000, true},
        {3600000, true},
        {3600000, true},
        {3600000, false},
        {3601500, true},
        {3602000, true},
        {3602000, false}});
}

TEST(OpenBudget, ARefillThatFillsTheBudgetStartsTheNextSecondThere) {
  // Emptied, then exactly enough whole seconds to fill it again plus a part of one: the part is
  // not kept, so no fourth open comes until a whole second after the refill.
  play({{0, true},
        {0, true},
        {0, true},
        {3900, true},
        {3900, true},
        {3900, true},
        {4000, false},
        {4899, false},
        {4900, true},
        {4900, false}});
}

TEST(OpenBudget, OneOpenASecondIsNeverRefused) {
  OpenBudget budget(3, 1s);
  const OpenBudget::Clock::time_point start{};
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(budget.try_take(start + i * 1s)) << i;
}

}  // namespace
