// The instance socket's path and message, and the UTF-8 replacement they rely on.

#include <gtest/gtest.h>

#include "services/utf8.h"
#include "shell/services/single_instance.h"

namespace {

using shell::single_instance::decode_message;
using shell::single_instance::encode_message;
using shell::single_instance::Message;
using namespace std::string_literals;

const std::string fffd = "\xEF\xBF\xBD";

TEST(SocketPath, ReplacesDotsAndDashes) {
  EXPECT_EQ(shell::single_instance::socket_path("com.vantrel.desktop"),
            "/tmp/com_vantrel_desktop_si.sock");
  EXPECT_EQ(shell::single_instance::socket_path("com.vantrel.desktop").size(), 32u);
  EXPECT_EQ(shell::single_instance::socket_path("a-b.c--d_e"), "/tmp/a_b_c__d_e_si.sock");
}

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
    EXPECT_EQ(shell::detail::replace_invalid_utf8(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(shell::detail::is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(InstanceMessage, EncodesDirectoryThenArgumentsWithoutTerminator) {
  EXPECT_EQ(encode_message("/home/u", {"/usr/bin/app", "vantrel://auth?code=1"}),
            "/home/u\0\0/usr/bin/app\0vantrel://auth?code=1"s);
  // Empty arguments keep their places, also first and last.
  EXPECT_EQ(encode_message("", {"", "x", ""}), "\0\0\0x\0"s);
  EXPECT_EQ(encode_message("/d", {}), "/d\0\0"s);
  EXPECT_EQ(encode_message("/caf\xE9", {"app", "\xFFok", "\xE2\x82"}),
            "/caf" + fffd + "\0\0app\0"s + fffd + "ok\0"s + fffd);
}

TEST(InstanceMessage, DecodesAtTheFirstDoubleZeroThenEveryZero) {
  struct Case {
    std::string bytes;
    Message message;
  } cases[] = {
      {"/w\0\0app\0a b\0\xC3\xA9"s, {"/w", {"app", "a b", "\xC3\xA9"}}},
      {"/w\0\0app\0\0x\0"s, {"/w", {"app", "", "x", ""}}},  // later double zeros are empty pieces
      {"/w\0\0\0x"s, {"/w", {"", "x"}}},                    // the first double zero wins
      {"/w\0\0"s, {"/w", {""}}},
      {"\0\0"s, {"", {""}}},
      {"no separator at all", {"", {""}}},
      {"single\0zero"s, {"", {""}}},
      {"", {"", {""}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_message(c.bytes), c.message) << testing::PrintToString(c.bytes);
}

TEST(InstanceMessage, RefusesBytesThatAreNotUtf8) {
  for (std::string bytes : {"/w\0\0app\0\xFF"s, "\xC3\0\0app"s, "/w\0\0\xED\xA0\x80"s})
    EXPECT_EQ(decode_message(bytes), std::nullopt) << testing::PrintToString(bytes);
}

TEST(InstanceMessage, RoundTripsWhatALaunchSends) {
  std::vector<std::string> arguments = {"/opt/app", "", "vantrel://auth?code=a%20b", "ü", ""};
  auto decoded = decode_message(encode_message("/tmp/dir with space", arguments));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (Message{"/tmp/dir with space", arguments}));
}

}  // namespace
