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
  bool operator==(const Extent&) const = default;
};

// What a window opens with on a work area: its size and the minimum it asks for.
struct WindowFit {
  Extent size, minimum;
  bool operator==(const WindowFit&) const = default;
};

// Room left in the work area for the window manager's title bar and borders, in logical units.
inline constexpr Extent kFrameAllowance{32, 64};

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

// The first window on a work area (when it is known): the size wanted, capped to the work area
// less the frame's room where the screen is smaller; the minimum holds where it fits the work
// area, and is capped like the size where it does not (a 900 x 600 minimum on a 960 x 540 screen).
[[nodiscard]] WindowFit fit_first_window(Extent wanted, Extent minimum,
                                         std::optional<Extent> work_area);

// The size to write when the window goes. Until the user changes a side, it stays the size the
// window was meant to have (the program's, or the one saved last time) rather than the size it was
// fitted to on this screen; a side below the window's minimum is the window manager squeezing it
// onto a small screen, never the user's choice.
[[nodiscard]] Extent size_to_remember(Extent current, Extent opened, Extent intended,
                                      Extent minimum);

// What a window opens with: the saved file fitted, or nothing for no file or a bad one.
[[nodiscard]] std::optional<WindowGeometry> restored_window_geometry(
    std::optional<std::string_view> saved, Extent minimum, std::optional<Extent> screen);

}  // namespace shell::gtk
