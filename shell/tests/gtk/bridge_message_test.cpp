#include "gtk/page/bridge_message.h"

#include <gtest/gtest.h>

namespace {

using shell::gtk::parse_bridge_message;

TEST(BridgeMessage, ReadsCommandArgumentsAndDocument) {
  auto message = parse_bridge_message(
      R"({"command":"opener.open_url","args":{"url":"x"},"document":"https://a.example/","extra":1})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->command, "opener.open_url");
  EXPECT_EQ(message->args, nlohmann::json({{"url", "x"}}));
  EXPECT_EQ(message->document, "https://a.example/");

  // No document, or not as text: none, which no grant matches.
  for (const char* json :
       {R"({"command":"foo"})", R"({"command":"foo","document":["https://a/"]})"}) {
    auto bare = parse_bridge_message(json);
    ASSERT_TRUE(bare) << json;
    EXPECT_TRUE(bare->args.is_object());
    EXPECT_TRUE(bare->args.empty());
    EXPECT_EQ(bare->document, "") << json;
  }
}

TEST(BridgeMessage, RejectsWrongShapes) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"", "Bridge message is not an object"},
      {"5", "Bridge message is not an object"},
      {"[{\"command\":\"foo\"}]", "Bridge message is not an object"},
      {"{\"command\":", "Bridge message is not an object"},
      {"{}", "Bridge message has no command name"},
      {"{\"command\":3}", "Bridge message has no command name"},
      {"{\"command\":null}", "Bridge message has no command name"},
      {"{\"command\":\"foo\",\"args\":[1]}", "Bridge arguments are not an object"},
      {"{\"command\":\"foo\",\"args\":null}", "Bridge arguments are not an object"},
  };
  for (const Case& c : cases) {
    auto message = parse_bridge_message(c.json);
    ASSERT_FALSE(message) << c.json;
    EXPECT_EQ(message.error(), c.error) << c.json;
  }
}

}  // namespace
