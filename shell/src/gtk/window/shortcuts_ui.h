#pragma once
// The keyboard shortcuts window's contents, made from the table the keys are bound from, as a
// GTK builder description. No GTK here: tested without a display.

#include <string>
#include <vector>

#include "shell/menu.h"

namespace shell::gtk {

// One window (object id "shortcuts") with a section and a group per key section, in the table's
// order; each key shows its triggers, keypad twins left out.
[[nodiscard]] std::string shortcuts_ui(const std::vector<WindowKey>& keys,
                                       const std::string& title);

}  // namespace shell::gtk
