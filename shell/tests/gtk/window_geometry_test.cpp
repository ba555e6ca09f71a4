/*
 * Checks how a window's size and maximised flag are saved and brought back. The geometry is
 * written as a short text file and read strictly, and restored_window_geometry joins reading with
 * fitting to the minimum and the screen. A file that breaks the format is ignored as a whole,
 * while a readable size that doesn't fit is only adjusted. The fitting is then tested alone, with
 * other screens and with none.
 */
#include "gtk/window/window_geometry.h"

#include <gtest/gtest.h>

namespace shell::gtk {
namespace {

using namespace std::string_literals;

constexpr Extent kMinimum{900, 600};
constexpr Extent kScreen{1920, 1200};

TEST(WindowGeometry, WrittenFileReadsBack) {
  for (const WindowGeometry geometry :
       {WindowGeometry{1360, 860, false}, WindowGeometry{900, 600, true}}) {
    const std::string text = format_window_geometry(geometry);
    EXPECT_EQ(parse_window_geometry(text), geometry) << text;
  }
  // Fixes the exact text, including the order of the keys and the final newline, which a round
  // trip alone wouldn't notice.
  EXPECT_EQ(format_window_geometry({1000, 700, true}),
            "[window]\nwidth=1000\nheight=700\nmaximized=true\n");
}

TEST(WindowGeometry, SavedFilesAreFittedOrIgnored) {
  struct Case {
    const char* what;
    // Optional, so that a file that isn't there stays distinct from an empty one. It holds a
    // std::string because the zero byte case needs its full length; the s suffix on that literal
    // keeps what follows the NUL.
    std::optional<std::string> file;
    std::optional<WindowGeometry> opens;
  };
  const std::string big(kWindowGeometryFileLimit + 1, '\n');
  // The line between adjusting and ignoring runs through the numbers: 65536 is still read and then
  // cut to the screen, while 65537, zero, a sign, an exponent or spaces around the equals sign
  // make the file unusable. Keys may come in any order and unknown ones are skipped, but each of
  // the three known keys must appear exactly once.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"as saved", "[window]\nwidth=1000\nheight=700\nmaximized=false\n",
       WindowGeometry{1000, 700, false}},
      {"maximised, any order, no final newline",
       "\n[window]\nmaximized=true\nheight=700\nwidth=1000", WindowGeometry{1000, 700, true}},
      {"an unknown key is skipped", "[window]\nwidth=1000\nheight=700\nmaximized=false\ntiled=1\n",
       WindowGeometry{1000, 700, false}},
      {"below the minimum", "[window]\nwidth=300\nheight=200\nmaximized=false\n",
       WindowGeometry{900, 600, false}},
      {"one side below", "[window]\nwidth=1000\nheight=10\nmaximized=false\n",
       WindowGeometry{1000, 600, false}},
      {"beyond the screen", "[window]\nwidth=5000\nheight=4000\nmaximized=true\n",
       WindowGeometry{1920, 1200, true}},
      {"the largest size there is", "[window]\nwidth=65536\nheight=65536\nmaximized=false\n",
       WindowGeometry{1920, 1200, false}},
      {"empty", "", std::nullopt},
      {"no group", "width=1000\nheight=700\nmaximized=false\n", std::nullopt},
      {"other group", "[other]\nwidth=1000\nheight=700\nmaximized=false\n", std::nullopt},
      {"missing key", "[window]\nwidth=1000\nheight=700\n", std::nullopt},
      {"repeated key", "[window]\nwidth=1000\nwidth=1100\nheight=700\nmaximized=false\n",
       std::nullopt},
      {"negative", "[window]\nwidth=-1000\nheight=700\nmaximized=false\n", std::nullopt},
      {"zero", "[window]\nwidth=0\nheight=700\nmaximized=false\n", std::nullopt},
      {"overflow", "[window]\nwidth=99999999999999999999\nheight=700\nmaximized=false\n",
       std::nullopt},
      {"too large", "[window]\nwidth=65537\nheight=700\nmaximized=false\n", std::nullopt},
      {"not a number", "[window]\nwidth=1e3\nheight=700\nmaximized=false\n", std::nullopt},
      {"spaces", "[window]\nwidth = 1000\nheight=700\nmaximized=false\n", std::nullopt},
      {"carriage returns", "[window]\r\nwidth=1000\r\nheight=700\r\nmaximized=false\r\n",
       std::nullopt},
      {"flag spelled otherwise", "[window]\nwidth=1000\nheight=700\nmaximized=1\n", std::nullopt},
      {"a line without =", "[window]\nwidth=1000\nheight=700\nmaximized=false\njunk\n",
       std::nullopt},
      {"a second group", "[window]\nwidth=1000\nheight=700\nmaximized=false\n[more]\n",
       std::nullopt},
      {"a zero byte", "[window]\nwidth=1000\0\nheight=700\nmaximized=false\n"s, std::nullopt},
      {"larger than a state file", big, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> file;
    // The view points into the case's own string, which outlives the call. Without a file it stays
    // empty as an optional, not as empty text.
    if (c.file) file = *c.file;
    EXPECT_EQ(restored_window_geometry(file, kMinimum, kScreen), c.opens) << c.what;
  }
}

TEST(WindowGeometry, ASavedSizeIsClampedToTheScreenSideBySide) {
  struct Case {
    const char* what;
    WindowGeometry saved;
    std::optional<Extent> screen;
    WindowGeometry opens;
  };
  // Width and height are cut independently and the proportions aren't kept: 1900 x 1000 on a 1080
  // x 1920 screen becomes 1080 x 1000. The maximised flag passes through unchanged. A 0 x 0 screen
  // counts as unknown, so it doesn't shrink the window to the minimum.
  const Case cases[] = {
      {"fits", {1000, 700, false}, kScreen, {1000, 700, false}},
      {"exactly the screen", {1920, 1200, false}, kScreen, {1920, 1200, false}},
      {"one wider", {1921, 700, false}, kScreen, {1920, 700, false}},
      {"one taller", {1000, 1201, false}, kScreen, {1000, 1200, false}},
      {"both, maximised stays", {4000, 3000, true}, kScreen, {1920, 1200, true}},
      {"a small screen", {1300, 900, false}, Extent{1280, 720}, {1280, 720, false}},
      {"a portrait screen", {1900, 1000, false}, Extent{1080, 1920}, {1080, 1000, false}},
      {"no screen known", {4000, 3000, false}, std::nullopt, {4000, 3000, false}},
      {"a screen of no size is none", {4000, 3000, false}, Extent{0, 0}, {4000, 3000, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fit_window_geometry(c.saved, kMinimum, c.screen), c.opens) << c.what;
}

TEST(WindowGeometry, TheMinimumHoldsOnAScreenSmallerThanIt) {
  // The minimum has the last word: the 800 x 500 screen would cut the window to that size, but it
  // opens at 900 x 600 and is larger than the screen.
  EXPECT_EQ(fit_window_geometry({1000, 700, false}, kMinimum, Extent{800, 500}),
            (WindowGeometry{900, 600, false}));
  // No screen known: only the minimum applies.
  EXPECT_EQ(fit_window_geometry({5000, 100, false}, kMinimum, std::nullopt),
            (WindowGeometry{5000, 600, false}));
}

}  // namespace
}  // namespace shell::gtk
