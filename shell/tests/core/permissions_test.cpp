#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace shell {
namespace {

TEST(PatternMatches, StarIsAnyRunAndTheRestIsLiteral) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"https://*", "https://a.example/x", true},
      {"https://*", "http://a.example/", false},
      {"mailto:*", "mailto:", true},
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "a-b-b-", false},
      {"*.example/*", "https://pay.example/path", true},
      {"**", "anything", true},
      {"https://app.example/*", "https://app.example.evil/", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

TEST(PageKind, OnlyTheShellsOwnHostIsLocal) {
  EXPECT_EQ(page_kind("app://localhost/"), PageKind::local);
  EXPECT_EQ(page_kind("app://localhost/index.html?x=1"), PageKind::local);
  EXPECT_EQ(page_kind("https://localhost/"), PageKind::remote);
  EXPECT_EQ(page_kind("app://localhost.evil/"), PageKind::remote);
  EXPECT_EQ(page_kind("app://other/"), PageKind::remote);
  EXPECT_EQ(page_kind("https://app.vantrel.com/dashboard"), PageKind::remote);
  EXPECT_EQ(page_kind("not a url"), PageKind::remote);
  EXPECT_EQ(page_kind(""), PageKind::remote);
}

const char* const remote_page = "https://app.example/dashboard";
const char* const local_page = "app://localhost/index.html";

Permissions table() {
  Permissions p;
  Grant opener;
  opener.remote_urls = {"https://app.example/*"};
  opener.windows = {"main"};
  opener.scope = {{"https://*"}, {"https://blocked.example/*"}};
  Grant local_print;
  local_print.local = true;
  local_print.web_views = {"pane-*"};
  Grant greet;
  greet.remote_urls = {"https://*"};
  greet.windows = {"*"};
  Grant admin;
  admin.remote_urls = {"https://app.example/admin*"};
  admin.windows = {"*"};
  p.allowed_commands["opener.open_url"] = {opener};
  p.allowed_commands["webview.print"] = {local_print};
  p.allowed_commands["greet"] = {greet};
  p.denied_commands["opener.open_url"] = {admin};
  p.command_scopes["opener.open_url"] = {{"mailto:*"}, {}};
  p.global_scopes["opener"] = {{}, {"file:*"}};
  return p;
}

TEST(DecideAccess, Table) {
  const Permissions p = table();
  const Permissions none;
  struct Case {
    const Permissions* permissions;
    const char* command;
    const char* window;
    const char* web_view;
    const char* page;
    CommandKnown known;
    const char* refusal;  // nullptr: admitted
  };
  const CommandKnown no = CommandKnown::no, yes = CommandKnown::yes;
  const Case cases[] = {
      // No tables at all: nothing runs, local or remote.
      {&none, "opener.open_url", "main", "main", remote_page, no,
       "Command opener.open_url not allowed by ACL"},
      {&none, "opener.open_url", "main", "main", local_page, no,
       "Command opener.open_url not allowed by ACL"},
      {&none, "deep-link.get_current", "main", "main", remote_page, no,
       "Command deep-link.get_current not allowed by ACL"},
      {&none, "print", "main", "main", remote_page, no, "Command print not allowed by ACL"},
      {&none, "print", "main", "main", local_page, no, "Command print not found"},
      {&none, "print", "main", "main", local_page, yes, nullptr},
      {&none, "bridge.fetch_channel_data", "main", "main", remote_page, no, nullptr},
      // A grant for the main window's remote pages.
      {&p, "opener.open_url", "main", "main", remote_page, no, nullptr},
      {&p, "opener.open_url", "other", "other", remote_page, no,
       "Command opener.open_url not allowed by ACL"},
      {&p, "opener.open_url", "main", "main", "https://elsewhere.example/", no,
       "Command opener.open_url not allowed by ACL"},
      {&p, "opener.open_url", "main", "main", local_page, no,
       "Command opener.open_url not allowed by ACL"},  // remote grant gives a local page nothing
      {&p, "opener.open_url", "main", "main", "https://app.example/admin/users", no,
       "Command opener.open_url not allowed by ACL"},  // denied wins
      {&p, "opener.other", "main", "main", remote_page, no,
       "Command opener.other not allowed by ACL"},
      // A local grant by web view label.
      {&p, "webview.print", "any", "pane-1", local_page, no, nullptr},
      {&p, "webview.print", "any", "main", local_page, no,
       "Command webview.print not allowed by ACL"},
      {&p, "webview.print", "any", "pane-1", remote_page, no,
       "Command webview.print not allowed by ACL"},
      // A bare command from a remote page needs its grant.
      {&p, "greet", "anywhere", "x", "https://a.example/", no, nullptr},
      {&p, "greet", "anywhere", "x", "http://a.example/", no, "Command greet not allowed by ACL"},
  };
  for (const Case& c : cases) {
    // The shell's own script, in the web view's current page.
    Caller caller{CallerKind::shell_script, c.window, c.web_view, c.page, c.page};
    auto decided = decide_access(*c.permissions, c.command, caller, c.known);
    SCOPED_TRACE(::testing::Message()
                 << c.command << " from " << c.window << "/" << c.web_view << " at " << c.page);
    if (c.refusal) {
      ASSERT_FALSE(decided);
      EXPECT_EQ(decided.error(), c.refusal);
    } else {
      EXPECT_TRUE(decided) << decided.error();
    }
  }
}

// The grant is the shell script's, for the page it runs in: the page's own script gets only the
// refusal texts, and a script whose document is not the web view's page borrows nothing.
TEST(DecideAccess, OnlyTheShellsScriptOnAGrantedPageIsAdmitted) {
  const Permissions p = table();
  const CallerKind page = CallerKind::page, shell = CallerKind::shell_script;
  const char* const foreign = "https://elsewhere.example/page";
  struct Case {
    CallerKind kind;
    const char* command;
    const char* web_view_url;
    const char* document_url;
    const char* refusal;  // nullptr: admitted
  };
  const Case cases[] = {
      {shell, "opener.open_url", remote_page, remote_page, nullptr},
      {shell, "opener.open_url", remote_page, "https://app.example/other", nullptr},
      // The page's own script, on the granted page itself or anywhere else.
      {page, "opener.open_url", remote_page, "", "Command opener.open_url not allowed by ACL"},
      {page, "opener.open_url", remote_page, remote_page,
       "Command opener.open_url not allowed by ACL"},
      {page, "greet", "https://a.example/", "", "Command greet not allowed by ACL"},
      {page, "webview.print", local_page, "", "Command webview.print not allowed by ACL"},
      {page, "print", local_page, "", "Command print not found"},
      {page, "bridge.fetch_channel_data", remote_page, "", nullptr},  // runs nothing
      // A foreign page's script while the web view already shows the granted page (a pagehide
      // handler during the navigation), and the other way round.
      {shell, "opener.open_url", remote_page, foreign,
       "Command opener.open_url not allowed by ACL"},
      {shell, "opener.open_url", foreign, remote_page,
       "Command opener.open_url not allowed by ACL"},
      {shell, "opener.open_url", remote_page, "", "Command opener.open_url not allowed by ACL"},
      // Between a local and a remote page neither grant holds.
      {shell, "webview.print", local_page, remote_page, "Command webview.print not allowed by ACL"},
      {shell, "webview.print", remote_page, local_page, "Command webview.print not allowed by ACL"},
      {shell, "print", local_page, remote_page, "Command print not allowed by ACL"},
  };
  for (const Case& c : cases) {
    Caller caller{c.kind, "main", "pane-1", c.web_view_url, c.document_url};
    auto decided = decide_access(p, c.command, caller, CommandKnown::yes);
    SCOPED_TRACE(::testing::Message()
                 << (c.kind == page ? "page " : "shell ") << c.command << " web view "
                 << c.web_view_url << " document " << c.document_url);
    if (c.refusal) {
      ASSERT_FALSE(decided);
      EXPECT_EQ(decided.error(), c.refusal);
    } else {
      EXPECT_TRUE(decided) << decided.error();
    }
  }
}

TEST(DecideAccess, AdmissionCarriesGrantCommandAndGroupScopes) {
  Caller caller{CallerKind::shell_script, "main", "main", remote_page, remote_page};
  auto decided = decide_access(table(), "opener.open_url", caller, CommandKnown::no);
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->scope.allow, (std::vector<std::string>{"https://*", "mailto:*"}));
  EXPECT_EQ(decided->scope.deny, (std::vector<std::string>{"https://blocked.example/*", "file:*"}));
}

}  // namespace
}  // namespace shell
