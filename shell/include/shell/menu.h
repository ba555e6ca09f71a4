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
  // What a window offers on every platform, beyond the menu bar.
  find,
  zoom_in,
  zoom_out,
  zoom_reset,
  print,
  reload,
  back,
  forward,
  copy_page_address,
  open_page_in_browser,
  keyboard_shortcuts,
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

// A shortcut in GTK's accelerator syntax ("<Control>q", "<Shift><Control>z"); Command and
// Control both become Control, as Linux has no Command key. None for an empty key.
[[nodiscard]] std::optional<std::string> accelerator(const Shortcut& shortcut);

// Every key a window binds, in the order a list of them is read: the window's own keys and the
// menu's keys that mean something without a menu bar. The one table that both the key bindings
// and the list of keys shown to the user come from.
struct WindowKey {
  enum class Section { page, editing, window };
  Section section;
  MenuAction action;
  std::string title;                  // what it does, as the list shows it
  std::vector<std::string> triggers;  // accelerators; the first is the one a list shows
};
[[nodiscard]] std::vector<WindowKey> window_keys(const std::vector<Menu>& menus);
[[nodiscard]] std::string_view section_title(WindowKey::Section section);

// The window's primary menu: sections of items, one of them a row of buttons. About and Quit
// come from the application menu's items, and carry their keys from `keys`.
struct PrimaryMenuItem {
  MenuAction action;
  std::string title;
  std::optional<std::string> accelerator;  // shown beside the title
};
struct PrimaryMenuSection {
  enum class Layout { list, buttons };
  Layout layout = Layout::list;
  std::vector<PrimaryMenuItem> items;
};
[[nodiscard]] std::vector<PrimaryMenuSection> primary_menu(const std::vector<Menu>& menus,
                                                           const std::vector<WindowKey>& keys);

// The zoom row's middle button: the level as "110 %".
[[nodiscard]] std::string zoom_percent(double level);

}  // namespace shell
