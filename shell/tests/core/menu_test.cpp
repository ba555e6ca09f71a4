#include <gtest/gtest.h>

#include "shell/menu.h"

namespace shell {
namespace {

TEST(StripMnemonics, SingleMarksGoDoubledOnesStay) {
  const std::pair<const char*, const char*> cases[] = {
      {"C&lose Window", "Close Window"},
      {"&Copy", "Copy"},
      {"Select &All", "Select All"},
      {"A&&B", "A&B"},
      {"&&&x", "&x"},
      {"trailing&", "trailing"},
      {"", ""},
      {"&&&&", "&&"},
      {"no marks", "no marks"},
  };
  for (auto [in, out] : cases)
    EXPECT_EQ(strip_mnemonics(in), out) << in;
}

std::vector<std::string> shown(const Menu& menu) {
  std::vector<std::string> out;
  for (const MenuItem& item : menu.items)
    out.push_back(item.kind == MenuItem::Kind::separator ? "-" : item.shown);
  return out;
}

TEST(DefaultMenu, MenusItemsAndNamedTitles) {
  const auto menus = default_menu("Vantrel");
  ASSERT_EQ(menus.size(), 6u);
  std::vector<std::string> titles;
  for (const Menu& m : menus)
    titles.push_back(m.title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Vantrel", "File", "Edit", "View", "Window", "Help"}));
  EXPECT_EQ(menus[0].role, Menu::Role::application);
  EXPECT_EQ(menus[4].role, Menu::Role::window);
  EXPECT_EQ(menus[5].role, Menu::Role::help);

  using V = std::vector<std::string>;
  EXPECT_EQ(shown(menus[0]), (V{"About Vantrel", "-", "Services", "-", "Hide Vantrel",
                                "Hide Others", "-", "Quit Vantrel"}));
  EXPECT_EQ(shown(menus[1]), V{"Close Window"});
  EXPECT_EQ(shown(menus[2]), (V{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
  EXPECT_EQ(shown(menus[3]), V{"Toggle Full Screen"});
  EXPECT_EQ(shown(menus[4]), (V{"Minimize", "Zoom", "-", "Close Window"}));
  EXPECT_TRUE(menus[5].items.empty());
  EXPECT_EQ(menus[0].items[2].kind, MenuItem::Kind::submenu);
  EXPECT_EQ(menus[1].items[0].text, "C&lose Window");

  // An "&" in the name shows as itself; with no name the bare words remain.
  EXPECT_EQ(shown(default_menu("A&B")[0]),
            (V{"About A&B", "-", "Services", "-", "Hide A&B", "Hide Others", "-", "Quit A&B"}));
  EXPECT_EQ(default_menu("A&B")[0].items[0].text, "About A&&B");
  EXPECT_EQ(shown(default_menu(std::nullopt)[0]),
            (V{"About", "-", "Services", "-", "Hide", "Hide Others", "-", "Quit"}));
}

TEST(DefaultMenu, ShortcutsAndActions) {
  constexpr unsigned cmd = unsigned(Modifier::command), shift = unsigned(Modifier::shift),
                     opt = unsigned(Modifier::option), ctrl = unsigned(Modifier::control);
  struct Expect {
    MenuAction action;
    std::optional<Shortcut> shortcut;
  };
  using S = Shortcut;
  const std::vector<std::vector<Expect>> expected = {
      {{MenuAction::about, {}},
       {MenuAction::services, {}},
       {MenuAction::hide, S{cmd, "h"}},
       {MenuAction::hide_others, S{opt | cmd, "h"}},
       {MenuAction::quit, S{cmd, "q"}}},
      {{MenuAction::close_window, S{cmd, "w"}}},
      {{MenuAction::undo, S{cmd, "z"}},
       {MenuAction::redo, S{shift | cmd, "z"}},
       {MenuAction::cut, S{cmd, "x"}},
       {MenuAction::copy, S{cmd, "c"}},
       {MenuAction::paste, S{cmd, "v"}},
       {MenuAction::select_all, S{cmd, "a"}}},
      {{MenuAction::toggle_full_screen, S{ctrl | cmd, "f"}}},
      {{MenuAction::minimize, S{cmd, "m"}},
       {MenuAction::zoom, {}},
       {MenuAction::close_window, S{cmd, "w"}}},
      {},
  };
  const auto menus = default_menu("Vantrel");
  for (std::size_t m = 0; m < menus.size(); ++m) {
    std::vector<const MenuItem*> actions;
    for (const MenuItem& item : menus[m].items)
      if (item.kind != MenuItem::Kind::separator)
        actions.push_back(&item);
      else
        EXPECT_FALSE(item.action || item.shortcut);
    ASSERT_EQ(actions.size(), expected[m].size()) << menus[m].title;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      EXPECT_EQ(actions[i]->action, expected[m][i].action) << actions[i]->shown;
      EXPECT_EQ(actions[i]->shortcut, expected[m][i].shortcut) << actions[i]->shown;
    }
  }
}

}  // namespace
}  // namespace shell
