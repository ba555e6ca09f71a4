#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/menu.h"

namespace shell {
namespace {

TEST(Accelerator, MenuShortcutsInTheToolkitsSyntax) {
  constexpr unsigned command = unsigned(Modifier::command), shift = unsigned(Modifier::shift),
                     option = unsigned(Modifier::option), control = unsigned(Modifier::control);
  const std::pair<Shortcut, std::optional<std::string>> cases[] = {
      {{command, "q"}, "<Control>q"},
      {{shift | command, "z"}, "<Shift><Control>z"},
      {{option | command, "h"}, "<Control><Alt>h"},
      // Command and Control are one key on Linux.
      {{control | command, "f"}, "<Control>f"},
      {{0, "F5"}, "F5"},
      {{command, ""}, std::nullopt},
  };
  for (const auto& [shortcut, expected] : cases)
    EXPECT_EQ(accelerator(shortcut), expected) << shortcut.key;
}

std::map<MenuAction, std::vector<std::string>> triggers_of(const std::vector<WindowKey>& keys) {
  std::map<MenuAction, std::vector<std::string>> out;
  for (const WindowKey& key : keys)
    out[key.action] = key.triggers;
  return out;
}

TEST(WindowKeys, EveryKeyOnceWithTheMenusOwnTitles) {
  const std::vector<WindowKey> keys = window_keys(default_menu("Vantrel"));
  using T = std::vector<std::string>;
  const std::map<MenuAction, T> expected = {
      {MenuAction::find, {"<Control>f"}},
      {MenuAction::zoom_in, {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
      {MenuAction::zoom_out, {"<Control>minus", "<Control>KP_Subtract"}},
      {MenuAction::zoom_reset, {"<Control>0", "<Control>KP_0"}},
      {MenuAction::print, {"<Control>p"}},
      {MenuAction::reload, {"F5", "<Control>r"}},
      {MenuAction::back, {"<Alt>Left"}},
      {MenuAction::forward, {"<Alt>Right"}},
      {MenuAction::keyboard_shortcuts, {"<Control>question", "F1"}},
      {MenuAction::undo, {"<Control>z"}},
      {MenuAction::redo, {"<Shift><Control>z"}},
      {MenuAction::cut, {"<Control>x"}},
      {MenuAction::copy, {"<Control>c"}},
      {MenuAction::paste, {"<Control>v"}},
      {MenuAction::select_all, {"<Control>a"}},
      // Full screen takes Linux's key in place of the menu's.
      {MenuAction::toggle_full_screen, {"F11"}},
      {MenuAction::minimize, {"<Control>m"}},
      {MenuAction::close_window, {"<Control>w"}},
      {MenuAction::quit, {"<Control>q"}},
  };
  EXPECT_EQ(triggers_of(keys), expected);
  EXPECT_EQ(keys.size(), expected.size()) << "an action is listed twice";

  // No trigger means two things.
  std::set<std::string> seen;
  for (const WindowKey& key : keys)
    for (const std::string& trigger : key.triggers)
      EXPECT_TRUE(seen.insert(trigger).second) << trigger;

  std::map<MenuAction, std::string> titles;
  for (const WindowKey& key : keys)
    titles[key.action] = key.title;
  EXPECT_EQ(titles[MenuAction::quit], "Quit Vantrel");
  EXPECT_EQ(titles[MenuAction::close_window], "Close Window");  // mnemonic stripped
  EXPECT_EQ(titles[MenuAction::select_all], "Select All");
}

TEST(WindowKeys, ItemsMissingFromTheMenuHaveNoKey) {
  // A program whose menu has no Quit item: the window binds no quit key either.
  std::vector<Menu> menus = default_menu("Vantrel");
  std::erase_if(menus[0].items,
                [](const MenuItem& item) { return item.action == MenuAction::quit; });
  const auto keys = triggers_of(window_keys(menus));
  EXPECT_FALSE(keys.contains(MenuAction::quit));
  EXPECT_TRUE(keys.contains(MenuAction::close_window));
  EXPECT_TRUE(keys.contains(MenuAction::find));
}

std::vector<std::vector<std::string>> titles(const std::vector<PrimaryMenuSection>& sections) {
  std::vector<std::vector<std::string>> out;
  for (const PrimaryMenuSection& section : sections) {
    out.emplace_back();
    for (const PrimaryMenuItem& item : section.items)
      out.back().push_back(item.title);
  }
  return out;
}

TEST(PrimaryMenu, ItemsInOrderWithTheApplicationMenusAboutAndQuit) {
  const auto menus = default_menu("Vantrel");
  const auto sections = primary_menu(menus, window_keys(menus));
  using S = std::vector<std::vector<std::string>>;
  EXPECT_EQ(titles(sections),
            (S{{"Find"},
               {"\u2212", "100 %", "+"},
               {"Print\u2026", "Reload", "Copy Page Address", "Open Page in Browser"},
               {"Keyboard Shortcuts", "About Vantrel", "Quit"}}));
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[1].layout, PrimaryMenuSection::Layout::buttons);
  EXPECT_EQ(sections[0].layout, PrimaryMenuSection::Layout::list);

  // Each item shows the first of its keys; the row of buttons shows none.
  std::map<MenuAction, std::optional<std::string>> shown;
  for (const auto& section : sections)
    for (const auto& item : section.items)
      shown[item.action] = item.accelerator;
  EXPECT_EQ(shown[MenuAction::find], "<Control>f");
  EXPECT_EQ(shown[MenuAction::reload], "F5");
  EXPECT_EQ(shown[MenuAction::quit], "<Control>q");
  EXPECT_EQ(shown[MenuAction::keyboard_shortcuts], "<Control>question");
  EXPECT_EQ(shown[MenuAction::zoom_in], std::nullopt);
  EXPECT_EQ(shown[MenuAction::about], std::nullopt);
  EXPECT_EQ(shown[MenuAction::copy_page_address], std::nullopt);

  // The name comes from the application menu: an "&" in it shows as itself.
  const auto named = default_menu("A&B");
  EXPECT_EQ(titles(primary_menu(named, window_keys(named))).back(),
            (std::vector<std::string>{"Keyboard Shortcuts", "About A&B", "Quit"}));
}

TEST(ZoomPercent, LevelsAsTheRowShowsThem) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "100 %"}, {1.1, "110 %"},      {0.67, "67 %"}, {0.3, "30 %"},
      {3.0, "300 %"}, {1.249999, "125 %"}, {0.0, "0 %"},   {-1.0, "0 %"},
  };
  for (auto [level, text] : cases)
    EXPECT_EQ(zoom_percent(level), text) << level;
}

}  // namespace
}  // namespace shell
