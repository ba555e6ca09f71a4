/*
 * Checks which launches answer_command_line answers with text and a status, and which it leaves to
 * the ordinary start by returning nothing. Argument lists go straight to it, so no window or
 * running instance is involved.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "vantrel/desktop.h"

namespace vantrel::testing {
namespace {

std::optional<CommandLineAnswer> answer(std::vector<std::string_view> arguments) {
  return answer_command_line(arguments);
}

TEST(CommandLine, VersionAndHelpAreAnsweredFromTheConfiguration) {
  const auto version = answer({"vantrel-desktop", "--version"});
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->text, "Vantrel 0.1.2\n");
  EXPECT_EQ(version->status, 0);

  for (std::string_view option : {"--help", "-h"}) {
    const auto help = answer({"vantrel-desktop", option});
    ASSERT_TRUE(help.has_value()) << option;
    EXPECT_EQ(help->status, 0);
    // Searching backwards from position 0 can match only there, so this is a prefix test: the
    // usage line must open the text.
    EXPECT_EQ(help->text.rfind("Usage: vantrel-desktop [vantrel://LINK]\n", 0), 0u) << help->text;
    for (std::string_view part :
         {"vantrel:// link", "man vantrel-desktop", "G_MESSAGES_DEBUG=vantrel", "--version"})
      EXPECT_NE(help->text.find(part), std::string::npos) << part;
  }
}

TEST(CommandLine, EveryOtherLaunchStartsOrHandsOver) {
  const std::vector<std::vector<std::string_view>> launches = {
      {},
      {"vantrel-desktop"},
      {"vantrel-desktop", "vantrel://auth?code=abc"},
      {"vantrel-desktop", "not-a-url", ""},
      {"vantrel-desktop", "--", "--version"},  // after "--", only an argument
      {"vantrel-desktop", "--versions", "-help", "--HELP", "vantrel://--help"},
      {"--version"},  // the program path is never an option
  };
  // The lists include one with no entries at all, so the failure message looks at the second entry
  // only when there is one.
  for (const auto& launch : launches)
    EXPECT_FALSE(answer(launch).has_value()) << (launch.size() > 1 ? launch[1] : "");

  // The first option asked for wins, wherever it stands before "--".
  EXPECT_EQ(answer({"vantrel-desktop", "vantrel://auth?code=x", "--version", "--help"})->text,
            "Vantrel 0.1.2\n");
  // With the pair above, this shows that order decides, not a fixed rank: there --version came
  // before --help, here -h comes before --version.
  EXPECT_EQ(answer({"vantrel-desktop", "-h", "--version"})->text.rfind("Usage:", 0), 0u);
}

}  // namespace
}  // namespace vantrel::testing
