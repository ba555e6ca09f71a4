#include "shell/menu.h"

namespace shell {

std::string strip_mnemonics(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '&') {
      out.push_back('&');
      ++i;
    }
  }
  return out;
}

namespace {

constexpr unsigned command = static_cast<unsigned>(Modifier::command);
constexpr unsigned shift = static_cast<unsigned>(Modifier::shift);
constexpr unsigned option = static_cast<unsigned>(Modifier::option);
constexpr unsigned control = static_cast<unsigned>(Modifier::control);

MenuItem item(std::string text, MenuAction action, std::optional<Shortcut> shortcut = std::nullopt,
              MenuItem::Kind kind = MenuItem::Kind::action) {
  std::string shown = strip_mnemonics(text);
  return MenuItem{kind, std::move(text), std::move(shown), std::move(shortcut), action};
}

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
  for (char c : *name) {
    if (c == '&') text.push_back('&');
    text.push_back(c);
  }
  return text;
}

}  // namespace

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
  menus.push_back(Menu{Menu::Role::window,
                       "Window",
                       {
                           item("&Minimize", MenuAction::minimize, keys(command, "m")),
                           item("Zoom", MenuAction::zoom),
                           separator(),
                           item("C&lose Window", MenuAction::close_window, keys(command, "w")),
                       }});
  menus.push_back(Menu{Menu::Role::help, "Help", {}});
  return menus;
}

}  // namespace shell
