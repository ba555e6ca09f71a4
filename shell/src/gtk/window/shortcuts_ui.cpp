/*
 * Writes GTK builder XML into one string: a window, one section, and a group for each kind of key.
 * A group is gathered in a string of its own first, so that one with nothing to show leaves no
 * empty heading.
 */
#include "gtk/window/shortcuts_ui.h"
#include "gtk/markup.h"

#include <string_view>

namespace shell::gtk {
namespace {

// The name goes in as it stands and must be a plain literal. The value is escaped, because a
// trigger such as <Control>q would otherwise read as a tag.
void property(std::string& out, std::string_view name, std::string_view value) {
  out += "<property name=\"";
  out += name;
  out += "\">";
  append_markup_escaped(out, value);
  out += "</property>";
}

}  // namespace

std::string shortcuts_ui(const std::vector<WindowKey>& keys, const std::string& title) {
  std::string out = "<interface><object class=\"GtkShortcutsWindow\" id=\"shortcuts\">";
  property(out, "title", title);
  property(out, "modal", "1");
  out += "<child><object class=\"GtkShortcutsSection\">";
  property(out, "section-name", "shortcuts");
  property(out, "max-height", "20");
  for (const WindowKey::Section section :
       {WindowKey::Section::page, WindowKey::Section::editing, WindowKey::Section::window}) {
    std::string group;
    for (const WindowKey& key : keys) {
      if (key.section != section) continue;
      std::string shown;
      for (const std::string& trigger : key.triggers) {
        if (trigger.find("KP_") != std::string::npos) continue;  // the same key, on the keypad
        // GTK reads accelerators separated by a space as alternatives for one shortcut.
        if (!shown.empty()) shown.push_back(' ');
        shown += trigger;
      }
      // A key with keypad triggers alone, or with none, gets no row.
      if (shown.empty()) continue;
      group += "<child><object class=\"GtkShortcutsShortcut\">";
      property(group, "title", key.title);
      property(group, "accelerator", shown);
      group += "</object></child>";
    }
    if (group.empty()) continue;
    out += "<child><object class=\"GtkShortcutsGroup\">";
    property(out, "title", section_title(section));
    out += group;
    out += "</object></child>";
  }
  out += "</object></child></object></interface>";
  return out;
}

}  // namespace shell::gtk
