/*
 * Checks next_zoom_level by feeding each result back in as the next level, then with single calls
 * on levels that are off the steps, out of range or not usable numbers.
 */
#include "gtk/page/zoom_steps.h"

#include <gtest/gtest.h>

#include <limits>

namespace shell::gtk {
namespace {

TEST(ZoomSteps, InAndOutWalkTheBrowserSteps) {
  // From 100 % all the way up, then all the way down: every step once, in order.
  double level = 1.0;
  std::vector<double> seen{level};
  // Seven calls reach 3.0; the eighth must stay there.
  for (int i = 0; i < 8; ++i)
    seen.push_back(level = next_zoom_level(level, ZoomChange::in));
  // Vector equality compares doubles exactly, so the results must be the step values themselves,
  // without rounding drift.
  EXPECT_EQ(seen, (std::vector<double>{1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 3.0}));
  seen = {level};
  // Twelve calls go from 3.0 to 0.3, and the thirteenth must stay.
  for (int i = 0; i < 13; ++i)
    seen.push_back(level = next_zoom_level(level, ZoomChange::out));
  EXPECT_EQ(seen, (std::vector<double>{3.0, 2.5, 2.0, 1.75, 1.5, 1.25, 1.1, 1.0, 0.9, 0.8, 0.67,
                                       0.5, 0.3, 0.3}));
}

TEST(ZoomSteps, LevelsBetweenOrBeyondTheSteps) {
  struct Case {
    double current;
    ZoomChange change;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Beyond the ends, a step further out keeps the level (5.0 in stays 5.0). NaN and 0.0 step as if
  // from 1.0, giving 1.1 and 0.9.
  const Case cases[] = {
      {1.05, ZoomChange::in, 1.1},    {1.05, ZoomChange::out, 1.0},   {0.667, ZoomChange::in, 0.8},
      {0.667, ZoomChange::out, 0.5},   // 0.667 is the 67 % step
      {1.1001, ZoomChange::in, 1.25},  // a step read back inexactly
      {5.0, ZoomChange::in, 5.0},     {5.0, ZoomChange::out, 3.0},    {0.1, ZoomChange::out, 0.1},
      {0.1, ZoomChange::in, 0.3},     {2.2, ZoomChange::reset, 1.0},  {nan, ZoomChange::in, 1.1},
      {0.0, ZoomChange::out, 0.9},    {-1.0, ZoomChange::reset, 1.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(next_zoom_level(c.current, c.change), c.expected)
        << c.current << " " << static_cast<int>(c.change);
}

}  // namespace
}  // namespace shell::gtk
