#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "program.h"

namespace vantrel::testing {
namespace {

// What the build made of dist/index.html and the first icon, as the program reads them back.
TEST(Context, TheBuiltInPageIsDistIndexOnEveryLocalPath) {
  std::ifstream in(VANTREL_DIST_INDEX, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty()) << VANTREL_DIST_INDEX;
  const shell::Context context = make_context();
  for (std::string_view path : {"", "/", "/index.html", "/anything/deep", "/index"})
    EXPECT_EQ(context.assets.resolve(path), expected) << path;
  EXPECT_EQ(context.assets.get("/other.html"), std::nullopt);
}

TEST(Context, TheDefaultWindowIconIsTheFirstIconDecoded) {
  const auto& icon = make_context().default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The mark's tile is opaque in the middle and the corners are clear.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_EQ(icon.rgba[3], 0);
}

TEST(Setup, CreatesTheMainWindowOnTheDashboard) {
  Program program;
  const auto options = program.platform().window_options("main");
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->start_url.href(), "https://app.vantrel.com/dashboard");
  EXPECT_EQ(options->title, "Vantrel");
  EXPECT_EQ(options->inner_size, (shell::Size{1360, 860}));
  EXPECT_EQ(options->min_inner_size, (shell::Size{900, 600}));
  // Desktop notifications for the service origin's pages only.
  ASSERT_EQ(options->notification_origins.size(), 1u);
  EXPECT_EQ(options->notification_origins[0].origin(), "https://app.vantrel.com");
  EXPECT_EQ(options->memory, shell::WindowMemory::size_and_maximized);
  EXPECT_EQ(options->spell_checking, shell::SpellChecking::user_languages);
  EXPECT_EQ(program.platform().window_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(program.platform().window_state("main")->current_url,
            "https://app.vantrel.com/dashboard");
  ASSERT_TRUE(find_main_window(program.app()).has_value());
  EXPECT_EQ(find_main_window(program.app())->web_view.label(), "main");

  // The step runs once; a second run meets the existing window and returns the shell's error.
  shell::App app = program.app();
  EXPECT_FALSE(on_setup(app).has_value());
}

// The one grant: the opener's open-URL command, for the main window's pages on the service
// origin and the trusted hosts, within its URL scope. Every other call is refused.
TEST(Permissions, OnlyTheMainWindowsWebPagesMayOpenWebMailAndPhoneUrls) {
  const shell::Context context = make_context();
  ASSERT_EQ(context.permissions.allowed_commands.size(), 1u);
  EXPECT_TRUE(context.permissions.allowed_commands.count("opener.open_url"));
  EXPECT_TRUE(context.permissions.denied_commands.empty());

  Program program;
  auto& platform = program.platform();
  auto call = [&](std::string command, std::string target) {
    platform.clear_requests();
    return platform.page_calls("main", std::move(command), {{"url", std::move(target)}});
  };
  auto refusal = [](const shell::CommandResult& result) {
    return result.has_value() ? std::string("admitted") : result.error();
  };

  // On the service origin (the window shows /dashboard).
  for (const char* target :
       {"https://example.com/x", "http://example.com/", "mailto:a@b.example", "tel:+15555550100"}) {
    EXPECT_TRUE(call("opener.open_url", target).has_value()) << target;
    EXPECT_EQ(program.opened(), std::vector<std::string>{target});
  }
  EXPECT_EQ(refusal(call("opener.open_url", "file:///etc/passwd")),
            "Not allowed to open url file:///etc/passwd");
  EXPECT_TRUE(program.opened().empty());
  EXPECT_EQ(refusal(call("deep-link.get_current", "")),
            "Command deep-link.get_current not allowed by ACL");
  EXPECT_EQ(refusal(call("window.close", "")), "Command window.close not allowed by ACL");
  // The grant is the shell's link-click script's: the page's own script gets nothing.
  EXPECT_EQ(
      refusal(platform.page_calls("main", "opener.open_url", {{"url", "https://example.com/"}},
                                  shell::CallerKind::page)),
      "Command opener.open_url not allowed by ACL");
  EXPECT_TRUE(program.opened().empty());

  // On each trusted host the grant holds as well: the grant and the navigation policy name the
  // same hosts, under https (an http page of theirs does not even stay in the window).
  for (std::string_view trusted : trusted_hosts) {
    const std::string host(trusted);
    ASSERT_TRUE(platform.page_navigates("main", parse("https://" + host + "/c/pay/x")));
    EXPECT_TRUE(call("opener.open_url", "https://example.com/").has_value()) << host;
    EXPECT_FALSE(platform.page_navigates("main", parse("http://" + host + "/c/pay/x"))) << host;
  }

  // The shell's own page is not a place the grant names.
  ASSERT_TRUE(platform.page_navigates("main", parse("app://localhost/")));
  EXPECT_EQ(refusal(call("opener.open_url", "https://example.com/")),
            "Command opener.open_url not allowed by ACL");
  EXPECT_TRUE(program.opened().empty());
}

}  // namespace
}  // namespace vantrel::testing
