#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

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

// What a platform relies on when it binds the menu's keys: every key means one action, every
// item that can be chosen has one, and the actions a platform without a menu bar binds by key
// (quit, close, minimise, full screen, undo, redo) all have keys.
TEST(DefaultMenu, KeysAreUnambiguousAndTheBoundActionsHaveThem) {
  std::map<std::pair<unsigned, std::string>, MenuAction> action_of_key;
  std::set<MenuAction> with_keys;
  for (const Menu& menu : default_menu("Vantrel")) {
    for (const MenuItem& item : menu.items) {
      if (item.kind == MenuItem::Kind::separator) {
        EXPECT_FALSE(item.action || item.shortcut) << menu.title;
        continue;
      }
      if (item.kind == MenuItem::Kind::action) {
        EXPECT_TRUE(item.action) << item.shown;
      }
      if (!item.shortcut) continue;
      ASSERT_TRUE(item.action) << item.shown;
      const Shortcut& key = *item.shortcut;
      EXPECT_TRUE(key.modifiers & unsigned(Modifier::command)) << item.shown;
      EXPECT_EQ(key.key.size(), 1u) << item.shown;
      EXPECT_TRUE(key.key[0] >= 'a' && key.key[0] <= 'z') << item.shown;
      auto [at, added] = action_of_key.emplace(std::pair(key.modifiers, key.key), *item.action);
      EXPECT_EQ(at->second, *item.action) << item.shown << " shares its key with another action";
      with_keys.insert(*item.action);
    }
  }
  for (MenuAction bound : {MenuAction::quit, MenuAction::close_window, MenuAction::minimize,
                           MenuAction::toggle_full_screen, MenuAction::undo, MenuAction::redo})
    EXPECT_TRUE(with_keys.count(bound)) << static_cast<int>(bound);
}

}  // namespace
}  // namespace shell
