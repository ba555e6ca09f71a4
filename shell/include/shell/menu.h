#pragma once
// The default application menu as data. Platforms decide how much of it to show.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class MenuAction {
  about,
  services,
  hide,
  hide_others,
  quit,
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  toggle_full_screen,
  minimize,
  zoom,
};

enum class Modifier : unsigned { command = 1, shift = 2, option = 4, control = 8 };

struct Shortcut {
  unsigned modifiers = 0;  // Modifier bits; the primary modifier is Command
  std::string key;         // "q", "w", "f", ...
  bool operator==(const Shortcut&) const = default;
};

struct MenuItem {
  enum class Kind { action, separator, submenu };
  Kind kind = Kind::action;
  std::string text;   // the title as built, mnemonic marks included
  std::string shown;  // the title the user reads
  std::optional<Shortcut> shortcut;
  std::optional<MenuAction> action;
};

struct Menu {
  enum class Role { application, file, edit, view, window, help };
  Role role;
  std::string title;
  std::vector<MenuItem> items;
};

// Removes single "&" marks and turns "&&" into "&".
[[nodiscard]] std::string strip_mnemonics(std::string_view text);

// The six menus; `application_name` is the name the system reports, if any.
[[nodiscard]] std::vector<Menu> default_menu(std::optional<std::string_view> application_name);

}  // namespace shell
