/*
 * Follows return links from their two ways in, the shell's open-URL notification and the arguments
 * of a second launch, to the requests the main window receives. The payload parser is tested by
 * itself first; the other tests run a whole Program on a test platform that records requests. A
 * link completes only while a sign-in is pending, so tests that expect completion start one first,
 * and the first link with a code uses it up.
 */
#include <gtest/gtest.h>

#include <thread>

#include "program.h"
#include "shell/services/deep_link.h"

namespace vantrel::testing {
namespace {

// Compares URLs by their serialised text, so a mismatch prints as readable strings.
std::vector<std::string> hrefs(const std::vector<url::Url>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls)
    out.push_back(u.href());
  return out;
}

TEST(DeepLinkPayload, ParsesWholeArraysOfAbsoluteUrlsOnly) {
  using namespace std::string_view_literals;
  // An absent list means the whole payload is refused, which differs from an empty list: "[]" is
  // well formed and merely carries no links.
  struct Case {
    std::string_view payload;
    std::optional<std::vector<std::string>> urls;
  };
  using List = std::vector<std::string>;
  const Case cases[] = {
      {"[]", List{}},
      {R"(["vantrel://auth?code=a","https://x.test/"])",
       List{"vantrel://auth?code=a", "https://x.test/"}},
      {" \t\r\n[ \"vantrel://auth?code=a\" ,\n\"vantrel://auth?code=b\" ]\n ",
       List{"vantrel://auth?code=a", "vantrel://auth?code=b"}},
      {R"(["vantrel:\/\/auth?code=\u0061"])", List{"vantrel://auth?code=a"}},
      {R"(["vantrel://auth?code=a","/bare/path"])", std::nullopt},
      {R"(["vantrel://auth?code=a",1])", std::nullopt},
      {R"(["vantrel://auth?code=a",null])", std::nullopt},
      {R"(["vantrel://auth?code=a",["vantrel://auth?code=b"]])", std::nullopt},
      {R"(["vantrel://auth?code=a",{"url":"x"}])", std::nullopt},
      {R"("vantrel://auth?code=a")", std::nullopt},
      {R"({"urls":["vantrel://auth?code=a"]})", std::nullopt},
      {R"(["vantrel://auth?code=a",])", std::nullopt},
      {R"([,"vantrel://auth?code=a"])", std::nullopt},
      {R"(["vantrel://auth?code=a"]x)", std::nullopt},
      {R"(["vantrel://auth?code=a"] ["b:c"])", std::nullopt},
      {R"(["vantrel://auth?code=a"] // note)", std::nullopt},
      {"\xEF\xBB\xBF[]", std::nullopt},
      {R"(['vantrel://auth?code=a'])", std::nullopt},
      {R"([""])", std::nullopt},
      {"[\"vantrel://auth?code=\xFF\"]", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[", std::nullopt},
      // The JSON reader stops at a zero byte: what follows it must not pass unread.
      {"[\"vantrel://auth?code=a\"]\0[\"trailing\"]"sv, std::nullopt},
      {"[\"vantrel://auth?code=a\"]\0"sv, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_deep_link_payload(c.payload);
    // Stops the test on a mismatch, because the comparison below dereferences the expected list
    // whenever parsing succeeded.
    ASSERT_EQ(parsed.has_value(), c.urls.has_value()) << c.payload;
    if (parsed) {
      EXPECT_EQ(hrefs(*parsed), *c.urls) << c.payload;
    }
  }
}

// Through the shell's open-URL notification, as the set-up step subscribed it.
TEST(DeepLinkIntake, NotificationsCompleteOnlyWhenWellFormed) {
  Program program;
  const shell::App app = program.app();
  (void)program.start_sign_in_from_page();

  // One bad element drops the whole notification, the good link with it.
  app.emit(shell::deep_link::open_url_event, R"(["vantrel://auth?code=a","relative"])");
  // A well-formed but empty array asks for nothing either. Neither notification may use up the
  // pending verifier, since the one below still needs it.
  app.emit(shell::deep_link::open_url_event, "[]");
  EXPECT_TRUE(program.window_requests().empty());

  // Two return links after one start: the first completes, the second finds nothing pending.
  app.emit(shell::deep_link::open_url_event,
           R"(["https://example.com/","vantrel://auth?code=one","vantrel://auth?code=two"])");
  const auto requests = program.window_requests();
  // One completed link makes three requests: navigate, restore and focus. The https link is
  // dropped for its scheme, and "two" finds the verifier already taken by "one", so a count of six
  // would mean a verifier was used twice.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].url.find("?code=one&verifier="), std::string::npos);
  EXPECT_TRUE(program.opened().empty());
}

// A first launch that carries a return link has nothing pending: the link changes nothing.
TEST(DeepLinkIntake, AFirstLaunchWithAReturnLinkJustOpensTheDashboard) {
  Program program({"vantrel-desktop", "vantrel://auth?code=x"});
  // Runs what the launch left queued, so a request made late by the link would be seen below.
  program.platform().drain_pending();
  const auto requests = program.window_requests();
  // The window's creation must be the only request: with no verifier stored, complete_sign_in
  // returns before it looks for the main window, and the dashboard stays loaded.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, Request::Kind::create_window);
  EXPECT_EQ(program.platform().window_state("main")->current_url,
            "https://app.vantrel.com/dashboard");
}

struct ForwardCase {
  std::vector<std::string> arguments;
  bool completes;
};

// Each case gets its own Program with a sign-in already pending, so whether the link completes
// depends on the arguments alone and not on what an earlier case used up.
TEST(SecondInstance, CompletesEachUrlArgumentThenFocusesOnly) {
  const ForwardCase cases[] = {
      {{"/usr/bin/vantrel-desktop"}, false},
      {{""}, false},
      {{}, false},
      {{"vantrel://auth?code=x"}, false},  // the program path is never an argument
      {{"vantrel-desktop", "notes.txt", "--flag", "", "./vantrel://auth?code=x"}, false},
      {{"vantrel-desktop", "https://example.com/"}, false},
      {{"vantrel-desktop", "vantrel://auth?code=x"}, true},
      {{"vantrel-desktop", "", "vantrel://auth?code=x", "vantrel://auth?code=y"}, true},
  };
  for (const ForwardCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    Program program;
    (void)program.start_sign_in_from_page();
    shell::App app = program.app();
    // The listener calls the handler on a worker thread; its requests reach the main thread.
    std::thread listener([&] { on_second_instance(app, c.arguments, "/home/user"); });
    // Joining before draining ensures the worker has queued all its requests; draining first could
    // miss some and make the lists below vary from run to run.
    listener.join();
    program.platform().drain_pending();

    using Kind = Request::Kind;
    std::vector<Kind> kinds;
    for (const Request& r : program.window_requests())
      kinds.push_back(r.kind);
    if (c.completes) {
      // The first three come from complete_sign_in, the last focus from the second launch itself.
      // In the case with links x and y the list is no longer, because y finds nothing pending.
      EXPECT_EQ(kinds,
                (std::vector<Kind>{Kind::navigate, Kind::restore, Kind::focus, Kind::focus}));
      EXPECT_NE(program.window_requests()[0].url.find("?code=x&"), std::string::npos);
    } else {
      EXPECT_EQ(kinds, std::vector<Kind>{Kind::focus});
      // The verifier can still be taken, so an argument that is no return link leaves the sign-in
      // open for the real one.
      EXPECT_TRUE(program.app().state<PendingSignIn>().take().has_value());
    }
    EXPECT_TRUE(program.opened().empty());
  }
}

// Uses one Program through three states in turn: minimised, shown, then closed. No sign-in is
// started, so the focus request is the only thing a launch could add.
TEST(SecondInstance, LeavesAMinimisedWindowMinimisedAndToleratesNoWindow) {
  Program program;
  shell::App app = program.app();
  program.platform().set_minimized("main", true);
  on_second_instance(app, {"vantrel-desktop"}, "");
  // Only a completed sign-in restores the window; a plain second launch asks for focus, which here
  // neither raises nor focuses a minimised window.
  EXPECT_TRUE(program.platform().window_state("main")->minimized);
  EXPECT_FALSE(program.platform().window_state("main")->focused);

  program.platform().set_minimized("main", false);
  on_second_instance(app, {"vantrel-desktop"}, "");
  EXPECT_TRUE(program.platform().window_state("main")->focused);

  program.platform().user_closes("main");
  // Forgets the requests of the earlier steps, so the check below sees only what the launch after
  // the closing adds.
  program.platform().clear_requests();
  // The link ends at the missing verifier, and the focus that follows finds no main window, so
  // nothing is requested and no new window is made.
  on_second_instance(app, {"vantrel-desktop", "vantrel://auth?code=x"}, "");
  EXPECT_TRUE(program.platform().requests().empty());
}

}  // namespace
}  // namespace vantrel::testing
