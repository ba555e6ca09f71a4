/*
 * Checks two halves of sizing the first window. Before opening, the wanted size is shrunk to the
 * work area less some room for the frame, and the minimum gives way only where the area can't hold
 * it. Afterwards, the size to save is worked out so that a small screen's shrinking isn't taken
 * for the user's choice.
 */
#include <gtest/gtest.h>

#include "gtk/window/window_geometry.h"

namespace shell::gtk {
namespace {

constexpr Extent kWanted{1360, 860};
constexpr Extent kMinimum{900, 600};

TEST(FirstWindow, FitsTheWorkAreaKeepingTheMinimumWhereItFits) {
  struct Case {
    const char* what;
    std::optional<Extent> work_area;
    WindowFit opens;
  };
  // The frame's room is 32 across and 64 down: 1392 x 924 leaves exactly 1360 x 860. At 1024 x 640
  // the height left is 576, which the minimum raises to 600. At 960 x 540 a height of 600 can't
  // fit, so the minimum height drops to the 476 that is left. No side goes below 1.
  const Case cases[] = {
      {"a large screen: the size wanted", Extent{1920, 1200}, {kWanted, kMinimum}},
      {"just room for it and its frame", Extent{1392, 924}, {kWanted, kMinimum}},
      {"one short of that", Extent{1391, 923}, {{1359, 859}, kMinimum}},
      {"1280 x 800", Extent{1280, 800}, {{1248, 736}, kMinimum}},
      {"a panel's worth less", Extent{1280, 760}, {{1248, 696}, kMinimum}},
      // The minimum fits the area but not beside the frame's room: the minimum wins.
      {"1024 x 640", Extent{1024, 640}, {{992, 600}, kMinimum}},
      {"exactly the minimum", Extent{900, 600}, {kMinimum, kMinimum}},
      // 1920 x 1080 at scale 2: the height of the minimum does not fit, so it goes too.
      {"960 x 540", Extent{960, 540}, {{928, 476}, {900, 476}}},
      {"smaller than the frame's room", Extent{20, 50}, {{1, 1}, {1, 1}}},
      {"no work area known", std::nullopt, {kWanted, kMinimum}},
      {"an empty work area", Extent{0, 0}, {kWanted, kMinimum}},
  };
  for (const Case& c : cases) {
    const WindowFit fit = fit_first_window(kWanted, kMinimum, c.work_area);
    EXPECT_EQ(fit, c.opens) << c.what << ": " << fit.size.width << "x" << fit.size.height
                            << ", at least " << fit.minimum.width << "x" << fit.minimum.height;
  }
}

TEST(FirstWindow, TheSizeRememberedIsTheUsersNotTheScreens) {
  // Opened at 1248 x 736 on a small screen, meant to be 1360 x 860, at least 900 x 600.
  constexpr Extent kOpened{1248, 736}, kMeant{1360, 860};
  struct Case {
    const char* what;
    Extent current, remembered;
  };
  // Each side is judged alone. A side still at its opened value, or below the minimum, is saved as
  // the size meant; otherwise the current value is kept. So 1100 x 736 gives 1100 x 860.
  const Case cases[] = {
      {"untouched: the size it was meant to have", kOpened, kMeant},
      {"resized by the user", {1000, 700}, {1000, 700}},
      {"only the width changed", {1100, 736}, {1100, 860}},
      {"grown beyond the size meant", {1400, 900}, {1400, 900}},
      {"down to the minimum", kMinimum, kMinimum},
      {"squeezed below the minimum by the window manager", {880, 560}, kMeant},
      {"one side squeezed", {1000, 560}, {1000, 860}},
  };
  for (const Case& c : cases) {
    const Extent size = size_to_remember(c.current, kOpened, kMeant, kMinimum);
    EXPECT_EQ(size, c.remembered) << c.what << ": " << size.width << "x" << size.height;
  }
}

}  // namespace
}  // namespace shell::gtk
