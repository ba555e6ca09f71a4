#pragma once
// The file name "Print to File" suggests for a page. No GTK here: tested without a display.

#include <string>
#include <string_view>

namespace shell::gtk {

// A file name (without extension) from the page's title: one line, no folder separators, no
// leading dot, at most `max_bytes` bytes cut on a character boundary; `fallback` when the title
// leaves nothing.
[[nodiscard]] std::string print_file_name(std::string_view title, std::string_view fallback,
                                          std::size_t max_bytes = 120);

}  // namespace shell::gtk
