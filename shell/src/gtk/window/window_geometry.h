#pragma once
// The remembered size and maximised state of a window: the small file it is kept in, and the
// rules that make a saved size fit the window's minimum and the screen. No GTK here.

#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

struct WindowGeometry {
  int width = 0, height = 0;  // the inner size when not maximised, in logical units
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

struct Extent {
  int width = 0, height = 0;
};

// The file holds at most this many bytes; a larger one is not read.
inline constexpr std::size_t kWindowGeometryFileLimit = 4096;

// The file's text:
//   [window]
//   width=1360
//   height=860
//   maximized=false
[[nodiscard]] std::string format_window_geometry(const WindowGeometry& geometry);

// The saved geometry, or nothing when the text is not such a file (a missing key, a repeated
// one, a size that is not a positive whole number, anything else on a line). Unknown keys are
// skipped, so a later version may add some.
[[nodiscard]] std::optional<WindowGeometry> parse_window_geometry(std::string_view text);

// Kept within the screen (when it is known), then grown to the minimum, which always holds.
[[nodiscard]] WindowGeometry fit_window_geometry(WindowGeometry geometry, Extent minimum,
                                                 std::optional<Extent> screen);

// What a window opens with: the saved file fitted, or nothing for no file or a bad one.
[[nodiscard]] std::optional<WindowGeometry> restored_window_geometry(
    std::optional<std::string_view> saved, Extent minimum, std::optional<Extent> screen);

}  // namespace shell::gtk
