/*
 * Builds the shell's default menu as plain data and derives from it the other ways to reach the
 * same actions. default_menu comes first; window_keys looks up its items by action to reuse their
 * titles and shortcuts, and primary_menu takes both results, so a new shortcut on the Quit item
 * reaches both. Actions tie the three together, not titles or positions. No state is kept between
 * calls: the results are fresh values, while lookups inside return pointers into the caller's
 * menus.
 */
#include "shell/menu.h"

#include <algorithm>
#include <cmath>

namespace shell {

// Drops each single "&" and turns "&&" into one literal "&": "C&lose" gives "Close", "A && B"
// gives "A & B". A lone "&" at the end is dropped too.
std::string strip_mnemonics(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '&') {
      out.push_back('&');
      // Consumes the second ampersand so that it cannot begin another pair: "&&&&" gives two
      // ampersands, not three.
      ++i;
    }
  }
  return out;
}

namespace {

// The modifiers as plain bits, so that they can be joined with | in a Shortcut and tested with &
// in accelerator.
constexpr unsigned command = static_cast<unsigned>(Modifier::command);
constexpr unsigned shift = static_cast<unsigned>(Modifier::shift);
constexpr unsigned option = static_cast<unsigned>(Modifier::option);
constexpr unsigned control = static_cast<unsigned>(Modifier::control);

MenuItem item(std::string text, MenuAction action, std::optional<Shortcut> shortcut = std::nullopt,
              MenuItem::Kind kind = MenuItem::Kind::action) {
  // Must come before the return, which moves text away.
  std::string shown = strip_mnemonics(text);
  return MenuItem{kind, std::move(text), std::move(shown), std::move(shortcut), action};
}

// A separator has no action, so item_for never finds one.
MenuItem separator() {
  return MenuItem{MenuItem::Kind::separator, "", "", std::nullopt, std::nullopt};
}

Shortcut keys(unsigned modifiers, std::string key) {
  return Shortcut{modifiers, std::move(key)};
}

// "About", "Hide" and "Quit" carry the name; an "&" in it must survive mnemonic stripping.
std::string named(std::string_view word, std::optional<std::string_view> name) {
  if (!name) return std::string(word);
  std::string text(word);
  text.push_back(' ');
  // Doubling is the inverse of strip_mnemonics: the name "A&B" gives "About A&&B" as text and
  // "About A&B" as shown.
  for (char c : *name) {
    if (c == '&') text.push_back('&');
    text.push_back(c);
  }
  return text;
}

}  // namespace

// Without a name the application menu has an empty title and its items read just "About", "Hide"
// and "Quit".
std::vector<Menu> default_menu(std::optional<std::string_view> application_name) {
  std::vector<Menu> menus;
  menus.push_back(
      Menu{Menu::Role::application,
           std::string(application_name.value_or("")),
           {
               item(named("About", application_name), MenuAction::about),
               separator(),
               item("Services", MenuAction::services, std::nullopt, MenuItem::Kind::submenu),
               separator(),
               item(named("Hide", application_name), MenuAction::hide, keys(command, "h")),
               item("Hide Others", MenuAction::hide_others, keys(option | command, "h")),
               separator(),
               item(named("Quit", application_name), MenuAction::quit, keys(command, "q")),
           }});
  menus.push_back(Menu{Menu::Role::file,
                       "File",
                       {item("C&lose Window", MenuAction::close_window, keys(command, "w"))}});
  menus.push_back(Menu{Menu::Role::edit,
                       "Edit",
                       {
                           item("Undo", MenuAction::undo, keys(command, "z")),
                           item("Redo", MenuAction::redo, keys(shift | command, "z")),
                           separator(),
                           item("Cu&t", MenuAction::cut, keys(command, "x")),
                           item("&Copy", MenuAction::copy, keys(command, "c")),
                           item("&Paste", MenuAction::paste, keys(command, "v")),
                           item("Select &All", MenuAction::select_all, keys(command, "a")),
                       }});
  menus.push_back(Menu{
      Menu::Role::view,
      "View",
      {item("Toggle Full Screen", MenuAction::toggle_full_screen, keys(control | command, "f"))}});
  // Close Window stands here as well as under File, with the same key. A search by action stops at
  // the File item, so a key changed only here would not reach window_keys.
  menus.push_back(Menu{Menu::Role::window,
                       "Window",
                       {
                           item("&Minimize", MenuAction::minimize, keys(command, "m")),
                           item("Zoom", MenuAction::zoom),
                           separator(),
                           item("C&lose Window", MenuAction::close_window, keys(command, "w")),
                       }});
  // Has no items, so searches by action pass over it.
  menus.push_back(Menu{Menu::Role::help, "Help", {}});
  return menus;
}

// Writes a shortcut as a GTK trigger string: shift and command with "z" give "<Shift><Control>z".
// Command and control both become "<Control>", written once even when both are set, so two
// shortcuts that differ only in these come out the same.
std::optional<std::string> accelerator(const Shortcut& shortcut) {
  // Without a key there is nothing to trigger, and modifiers alone are not passed on.
  if (shortcut.key.empty()) return std::nullopt;
  std::string out;
  if (shortcut.modifiers & shift) out += "<Shift>";
  if (shortcut.modifiers & (command | control)) out += "<Control>";
  if (shortcut.modifiers & option) out += "<Alt>";
  return out + shortcut.key;
}

namespace {

// The first match in menu order, or null. The pointer leads into menus and holds only as long as
// that vector is left unchanged.
const MenuItem* item_for(const std::vector<Menu>& menus, MenuAction action) {
  for (const Menu& menu : menus)
    for (const MenuItem& candidate : menu.items)
      if (candidate.action == action) return &candidate;
  return nullptr;
}

}  // namespace

// Collects the fixed page keys and then the ones taken from the menus. The first trigger in each
// list matters: primary_menu shows that one alone, so Reload is shown with F5.
std::vector<WindowKey> window_keys(const std::vector<Menu>& menus) {
  using Section = WindowKey::Section;
  std::vector<WindowKey> keys = {
      {Section::page, MenuAction::find, "Find in Page", {"<Control>f"}},
      {Section::page,
       MenuAction::zoom_in,
       "Zoom In",
       {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
      {Section::page, MenuAction::zoom_out, "Zoom Out", {"<Control>minus", "<Control>KP_Subtract"}},
      {Section::page, MenuAction::zoom_reset, "Reset Zoom", {"<Control>0", "<Control>KP_0"}},
      {Section::page, MenuAction::print, "Print", {"<Control>p"}},
      {Section::page, MenuAction::reload, "Reload", {"F5", "<Control>r"}},
      {Section::page, MenuAction::back, "Back", {"<Alt>Left"}},
      {Section::page, MenuAction::forward, "Forward", {"<Alt>Right"}},
  };
  // The menu's keys, under the menu's own titles. Without a menu bar full screen takes the key
  // every Linux program uses for it.
  const std::pair<Section, MenuAction> from_menu[] = {
      {Section::editing, MenuAction::undo},
      {Section::editing, MenuAction::redo},
      {Section::editing, MenuAction::cut},
      {Section::editing, MenuAction::copy},
      {Section::editing, MenuAction::paste},
      {Section::editing, MenuAction::select_all},
      {Section::window, MenuAction::toggle_full_screen},
      {Section::window, MenuAction::minimize},
      {Section::window, MenuAction::close_window},
      {Section::window, MenuAction::quit},
  };
  // Added before the menu's keys, so this window entry comes ahead of the editing ones. Entries of
  // one section are therefore not all adjacent; group them by section, not by position.
  keys.push_back({Section::window,
                  MenuAction::keyboard_shortcuts,
                  "Keyboard Shortcuts",
                  {"<Control>question", "F1"}});
  for (const auto& [section, action] : from_menu) {
    const MenuItem* found = item_for(menus, action);
    // An action that the menus lack, or that has no shortcut there, gets no entry at all rather
    // than one without triggers.
    if (found == nullptr || !found->shortcut) continue;
    // Converted like the others, full screen's control and command with "f" would give
    // "<Control>f", which Find in Page already holds.
    std::optional<std::string> trigger = action == MenuAction::toggle_full_screen
                                             ? std::optional<std::string>("F11")
                                             : accelerator(*found->shortcut);
    // The shown title is used, so "Cu&t" is listed as "Cut".
    if (trigger) keys.push_back({section, action, found->shown, {*trigger}});
  }
  return keys;
}

std::string_view section_title(WindowKey::Section section) {
  switch (section) {
    case WindowKey::Section::page:
      return "Page";
    case WindowKey::Section::editing:
      return "Editing";
    case WindowKey::Section::window:
      return "Window";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can warn
  // when a new section lacks a title.
  return "";
}

// Lays out find, zoom, page actions and a closing section. The keys beside the entries come from
// the given keys, not from the menus, so the two arguments should belong together.
std::vector<PrimaryMenuSection> primary_menu(const std::vector<Menu>& menus,
                                             const std::vector<WindowKey>& keys) {
  // Gives the first trigger of the first entry for the action. An action without an entry, such as
  // copy_page_address in the list from window_keys, is shown without a key.
  auto key_of = [&](MenuAction action) -> std::optional<std::string> {
    for (const WindowKey& key : keys)
      if (key.action == action && !key.triggers.empty()) return key.triggers.front();
    return std::nullopt;
  };
  auto entry = [&](MenuAction action, std::string title) {
    return PrimaryMenuItem{action, std::move(title), key_of(action)};
  };
  // A row of buttons has no room for keys beside them.
  auto button = [](MenuAction action, std::string title) {
    return PrimaryMenuItem{action, std::move(title), std::nullopt};
  };
  using Layout = PrimaryMenuSection::Layout;
  // The middle zoom button starts out as "100 %", through the same function that formats other
  // levels.
  std::vector<PrimaryMenuSection> sections = {
      {Layout::list, {entry(MenuAction::find, "Find")}},
      {Layout::buttons,
       {button(MenuAction::zoom_out, "\u2212"), button(MenuAction::zoom_reset, zoom_percent(1.0)),
        button(MenuAction::zoom_in, "+")}},
      {Layout::list,
       {entry(MenuAction::print, "Print\u2026"), entry(MenuAction::reload, "Reload"),
        entry(MenuAction::copy_page_address, "Copy Page Address"),
        entry(MenuAction::open_page_in_browser, "Open Page in Browser")}},
  };
  // Kept apart from the list above because About and Quit join it only if the menus have them.
  PrimaryMenuSection last{Layout::list,
                          {entry(MenuAction::keyboard_shortcuts, "Keyboard Shortcuts")}};
  // The application menu's About item reads the same everywhere; its Quit item carries the
  // name, which a menu of the window itself needs no more than GNOME's own programs do.
  if (const MenuItem* about = item_for(menus, MenuAction::about))
    last.items.push_back(entry(MenuAction::about, about->shown));
  if (item_for(menus, MenuAction::quit) != nullptr)
    last.items.push_back(entry(MenuAction::quit, "Quit"));
  sections.push_back(std::move(last));
  return sections;
}

// Formats a zoom factor as a whole percentage: 1.25 gives "125 %". Clamping comes before the
// multiplication, which keeps the number between 0 and 10000 and so within what lround can return.
std::string zoom_percent(double level) {
  const long percent = std::lround(std::clamp(level, 0.0, 100.0) * 100);
  return std::to_string(percent) + " %";
}

}  // namespace shell
