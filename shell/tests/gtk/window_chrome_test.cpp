/*
 * Checks the small texts and decisions around a window: the file name offered for a printed page,
 * the line announcing the next try, which addresses may open in the browser, and the markup of the
 * shortcuts window. The first three are plain input and output tables. The last takes the default
 * menu through window_keys to shortcuts_ui and searches the resulting text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gtk/page/browser_link.h"
#include "gtk/page/print_name.h"
#include "gtk/page/recovery_policy.h"
#include "gtk/window/shortcuts_ui.h"
#include "shell/menu.h"

namespace shell::gtk {
namespace {

TEST(PrintFileName, FromThePageTitle) {
  // Characters unfit for a file name become spaces, runs of blanks shrink to one, and dots and
  // blanks at the front go. So "../../etc/passwd" turns into ".. .. etc passwd" and then "etc
  // passwd". If nothing is left, the fallback name is used.
  const std::pair<std::string, std::string> cases[] = {
      {"Invoice 2024-07", "Invoice 2024-07"},
      {"Quarterly report: draft 2/3", "Quarterly report draft 2 3"},
      {"  spaced \t\n out  ", "spaced out"},
      {"../../etc/passwd", "etc passwd"},  // no folder, and not hidden
      {".hidden", "hidden"},
      {"a\\b|c?d*e\"f<g>h", "a b c d e f g h"},
      {"Ünïcode – ok", "Ünïcode – ok"},
      {"", "page"},
      {"///", "page"},
      {"...", "page"},
  };
  for (const auto& [title, name] : cases)
    EXPECT_EQ(print_file_name(title, "page"), name) << title;

  // Cut on a character boundary, never inside "é" (two bytes), and no trailing space.
  EXPECT_EQ(print_file_name("abcé", "page", 4), "abc");
  // The limit counts bytes: the first three are "ab " and the trailing space is then dropped.
  EXPECT_EQ(print_file_name("ab cdef", "page", 3), "ab");
  EXPECT_EQ(print_file_name(std::string(500, 'x'), "page").size(), 120u);
}

TEST(NextTryText, SaysWhenTheNextTryComes) {
  using std::chrono::seconds;
  const std::pair<seconds, const char*> cases[] = {
      {seconds(40), "Trying again in 40 seconds."}, {seconds(2), "Trying again in 2 seconds."},
      {seconds(1), "Trying again in 1 second."},    {seconds(0), "Trying again now."},
      {seconds(-3), "Trying again now."},
  };
  // A wait that has already run out reads the same as zero, so a late update never shows a
  // negative number.
  for (auto [wait, text] : cases)
    EXPECT_EQ(next_try_text(wait), text) << wait.count();

  const std::string page = render_page("<p>{{next_try}}</p><a>{{retry}}</a>", PageText{},
                                       "https://a.example/", next_try_text(seconds(8)));
  EXPECT_EQ(page, "<p>Trying again in 8 seconds.</p><a>https://a.example/</a>");
}

TEST(OpensInBrowser, WebPagesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://app.vantrel.com/dashboard?x=1", true},
      {"http://127.0.0.1:8765/", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x", false},
      {"app://localhost/", false},
      {"mailto:a@example.com", false},
      {"https://", false},  // does not parse
      {"", false},
  };
  for (auto [uri, expected] : cases)
    EXPECT_EQ(opens_in_browser(uri), expected) << uri;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

TEST(ShortcutsUi, ListsEveryKeyOfTheTableOnceUnderItsSection) {
  const auto keys = window_keys(default_menu("Vantrel"));
  const std::string ui = shortcuts_ui(keys, "All the keys");
  // One entry per key, however many triggers that key has.
  EXPECT_EQ(count(ui, "class=\"GtkShortcutsShortcut\""), keys.size());
  EXPECT_EQ(count(ui, "class=\"GtkShortcutsGroup\""), 3u);
  for (const WindowKey& key : keys) {
    // The title is searched for as it stands, so this holds only while the default titles have no
    // characters that need escaping.
    EXPECT_EQ(count(ui, "<property name=\"title\">" + key.title + "</property>"), 1u) << key.title;
    std::string escaped;
    // Only the first trigger is looked for, and the text searched for leaves out the closing tag
    // because further triggers may follow in the same property.
    for (char c : key.triggers.front())
      escaped += c == '<'   ? std::string("&lt;")
                 : c == '>' ? std::string("&gt;")
                            : std::string(1, c);
    EXPECT_NE(ui.find("<property name=\"accelerator\">" + escaped), std::string::npos) << escaped;
  }
  // Accelerators are escaped; keypad twins are left out, the other triggers shown together.
  EXPECT_NE(ui.find("&lt;Control&gt;plus &lt;Control&gt;equal</property>"), std::string::npos);
  EXPECT_EQ(ui.find("KP_"), std::string::npos);
  // A raw "<Control>" would be read as an element and break the markup.
  EXPECT_EQ(ui.find("<Control>"), std::string::npos);
  EXPECT_NE(ui.find("&lt;Control&gt;question F1</property>"), std::string::npos);
  // Sections in the table's order.
  EXPECT_LT(ui.find(">Page<"), ui.find(">Editing<"));
  EXPECT_LT(ui.find(">Editing<"), ui.find(">Window<"));

  // A title that needs escaping, and a section with no keys leaves no empty group.
  const std::string odd = shortcuts_ui(
      {{WindowKey::Section::window, MenuAction::quit, "Quit A&B <now>", {"<Control>q"}}}, "K&S");
  // The ampersand must be escaped just once: "&lt;" must not turn into "&amp;lt;".
  EXPECT_NE(odd.find(">Quit A&amp;B &lt;now&gt;<"), std::string::npos);
  EXPECT_NE(odd.find(">K&amp;S<"), std::string::npos);
  EXPECT_EQ(count(odd, "class=\"GtkShortcutsGroup\""), 1u);
}

}  // namespace
}  // namespace shell::gtk
