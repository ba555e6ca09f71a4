// Which launch tokens a forwarding launch carries and an instance takes: what a compositor or a
// window manager can be handed back, and nothing with a control character in it.

#include <gtest/gtest.h>

#include <string>

#include "core/launch_token.h"

namespace {

using shell::detail::is_activation_token;
using namespace std::string_literals;

TEST(ActivationTokenCheck, RefusesEveryControlByteWhereverItIs) {
  for (int c = 0; c < 0x80; ++c) {
    const bool control = c < 0x20 || c == 0x7f;
    const std::string byte(1, static_cast<char>(c));
    for (const std::string& token : {byte, "tok" + byte, byte + "tok", "t" + byte + "k"})
      EXPECT_EQ(is_activation_token(token), !control) << "byte " << c << " in " << token.size();
  }
}

TEST(ActivationTokenCheck, TakesUtf8UpToItsLengthAndNothingElse) {
  struct Case {
    std::string token;
    bool taken;
  };
  const Case cases[] = {
      {"", false},
      {"kde-1234-übung", true},
      {"host-42-app_TIME1234", true},
      {std::string(1024, 'a'), true},
      {std::string(1025, 'a'), false},
      {"bad\xff"s, false},
      {"\xc3"s, false},  // a cut character
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_activation_token(c.token), c.taken) << c.token.substr(0, 40);
}

}  // namespace
