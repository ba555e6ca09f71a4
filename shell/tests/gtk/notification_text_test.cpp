/*
 * Checks that notification titles and bodies come out as bounded, well-formed UTF-8. Titles lose
 * line breaks and control characters and stop at 256 characters; bodies keep their line feeds and
 * stop at 4096. Broken bytes in either become U+FFFD.
 */
#include "gtk/page/notification_text.h"

#include <gtest/gtest.h>

namespace shell::gtk {
namespace {

[[nodiscard]] std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

TEST(NotificationText, TitlesAreOneLineOfAtMost256Characters) {
  struct Case {
    std::string title;
    std::string expected;
  };
  const Case cases[] = {
      {"New message", "New message"},
      {"two\nlines\r\tand a bell\a", "twolinesand a bell"},
      {"nul\0byte", "nulbyte"},
      {"del\x7f and C1 \xC2\x85 \xC2\x9B\x31m", "del and C1  1m"},
      {"separators\xE2\x80\xA8line\xE2\x80\xA9para", "separatorslinepara"},
      {"kept: \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "kept: \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {repeat("a", 300), repeat("a", 256)},
      // Characters, not bytes: 256 emoji of four bytes each, and never half of one.
      {repeat("\xF0\x9F\x98\x80", 300), repeat("\xF0\x9F\x98\x80", 256)},
      // Removed characters do not count.
      {repeat("\n", 100) + repeat("b", 256) + "c", repeat("b", 256)},
  };
  // The fourth case's literal holds a NUL; give it its length.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Built from a plain literal, this title would end at the NUL as "nul". The explicit length of 8
  // keeps the NUL and the four letters after it, so its removal is really tested.
  all[2].title = std::string("nul\0byte", 8);
  for (const Case& c : all)
    EXPECT_EQ(notification_title(c.title), c.expected) << c.title;
}

TEST(NotificationText, BodiesKeepTheirLinesAndAreCutAt4096Characters) {
  EXPECT_EQ(notification_body("line one\nline two"), "line one\nline two");
  EXPECT_EQ(notification_body(repeat("x", 5000)), repeat("x", 4096));
  const std::string cut = notification_body(repeat("\xC3\xA9", 5000));
  EXPECT_EQ(cut, repeat("\xC3\xA9", 4096));
  // The 4095 letters and the first euro sign make 4096 characters in 4098 bytes; the second euro
  // sign is dropped whole.
  EXPECT_EQ(notification_body(repeat("y", 4095) + "\xE2\x82\xAC\xE2\x82\xAC"),
            repeat("y", 4095) + "\xE2\x82\xAC");
  // E2 82 begins a three-byte sequence that never ends; the two bytes together give one
  // replacement character.
  EXPECT_EQ(notification_body("cut \xE2\x82"), "cut \xEF\xBF\xBD");
}

}  // namespace
}  // namespace shell::gtk
