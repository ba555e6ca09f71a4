// The one UTF-8 decoder, as the URL parser and the instance message read text.

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\0b"s, "a\0b"s},                               // zero bytes are valid text
      {"\xFF", fffd},                                   // never a lead byte
      {"\x80x", fffd + "x"},                            // lone continuation
      {"\xC0\xAF", fffd + fffd},                        // overlong lead
      {"\xE2\x82", fffd},                               // truncated at the end: one
      {"\xE2\x82x", fffd + "x"},                        // truncated before ASCII: one
      {"\xE0\x80\x80", fffd + fffd + fffd},             // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98", fffd},                           // truncated four-byte form
      {"\xF0\x9F\x98\xC3\xA9", fffd + "\xC3\xA9"},      // the interrupting lead starts afresh
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::utf8::replacing_invalid(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(base::utf8::is_valid(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, AppendsAfterWhatIsThere) {
  std::string out = "x";
  base::utf8::append_replacing_invalid(
      "a\xFF"
      "b",
      out);
  EXPECT_EQ(out, "xa" + fffd + "b");
}

}  // namespace
