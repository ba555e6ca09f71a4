#pragma once
// What a web view's hooks are asked, from the URL text WebKit gives: no display needed.

#include <string_view>

#include "shell/window.h"

namespace shell::gtk {

enum class Navigation { go_ahead, cancel };

// Asks `hook` about a navigation to `uri`. A URL our parser cannot read is cancelled without
// asking: an allow-list has to fail closed. An unset hook lets every navigation go ahead.
[[nodiscard]] Navigation decide_navigation_of(std::string_view uri, const NavigationHook& hook);

// Hands a page's request for a new window to `handler`. Nothing is asked for a URL that does not
// parse; no window is made either way.
void ask_new_window(std::string_view uri, const NewWindowHandler& handler);

}  // namespace shell::gtk
