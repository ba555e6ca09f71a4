#pragma once
// Which addresses the window offers to open in the browser (a link's context menu, the page's
// own address): web pages only. No GTK here: tested without a display.

#include <string_view>

namespace shell::gtk {

// True for an http or https URL our parser reads; a file, script, data or internal page is
// nothing to hand a browser.
[[nodiscard]] bool opens_in_browser(std::string_view uri);

}  // namespace shell::gtk
