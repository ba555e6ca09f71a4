/*
 * Converts a window's geometry to text and back, and does the arithmetic that fits sizes to a
 * screen. Parsing is strict, so a damaged file counts as no file instead of giving half a
 * geometry. restored_window_geometry chains the parser and the fitting, while size_to_remember
 * works at the other end and keeps a size forced by a small screen from replacing the one
 * intended.
 */
#include "gtk/window/window_geometry.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace shell::gtk {
namespace {

constexpr std::string_view kGroup = "[window]";
// No screen is this large; a size beyond it is not a size.
constexpr int kLargest = 1 << 16;

std::optional<int> parse_extent(std::string_view text) {
  // Five characters are enough for the largest value, 65536, and too few to overflow an int.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12px" stops at the p and is refused, as are "0" and "-5".
  if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > kLargest)
    return std::nullopt;
  return value;
}

std::optional<bool> parse_flag(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

}  // namespace

std::string format_window_geometry(const WindowGeometry& geometry) {
  return std::string(kGroup) + "\nwidth=" + std::to_string(geometry.width) +
         "\nheight=" + std::to_string(geometry.height) +
         "\nmaximized=" + (geometry.maximized ? "true" : "false") + "\n";
}

std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
  if (text.size() > kWindowGeometryFileLimit) return std::nullopt;
  std::optional<int> width, height;
  std::optional<bool> maximized;
  bool in_group = false;
  while (!text.empty()) {
    // A last line without a newline is still read: find gives npos, which is cut to the text's
    // size, and the removal below is capped so that it cannot pass the end.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty()) continue;
    if (!in_group) {
      // The first line that is not empty must be the group header. A second header further down
      // has no '=' and fails there.
      if (line != kGroup) return std::nullopt;
      in_group = true;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "width" || key == "height") {
      std::optional<int>& slot = key == "width" ? width : height;
      // A slot already filled means a repeated key.
      if (slot) return std::nullopt;
      slot = parse_extent(value);
      if (!slot) return std::nullopt;
    } else if (key == "maximized") {
      if (maximized) return std::nullopt;
      maximized = parse_flag(value);
      if (!maximized) return std::nullopt;
    } else if (key.empty() || key.find_first_of("[] ") != std::string_view::npos) {
      // "colour=1" is skipped as an unknown key, but "my colour=1" or "=1" spoils the file.
      return std::nullopt;
    }
  }
  if (!width || !height || !maximized) return std::nullopt;
  return WindowGeometry{*width, *height, *maximized};
}

WindowGeometry fit_window_geometry(WindowGeometry geometry, Extent minimum,
                                   std::optional<Extent> screen) {
  if (screen && screen->width > 0 && screen->height > 0) {
    geometry.width = std::min(geometry.width, screen->width);
    geometry.height = std::min(geometry.height, screen->height);
  }
  // The minimum comes last so that it wins: a width of 1360 on a 1280 screen becomes 1280, or 1300
  // if that is the minimum.
  geometry.width = std::max(geometry.width, minimum.width);
  geometry.height = std::max(geometry.height, minimum.height);
  return geometry;
}

WindowFit fit_first_window(Extent wanted, Extent minimum, std::optional<Extent> work_area) {
  if (!work_area || work_area->width <= 0 || work_area->height <= 0) return {wanted, minimum};
  // Wanting 1360 x 860 with a 900 x 600 minimum on 960 x 540: the width has room for 928 and keeps
  // its floor of 900, giving 928. The height has room for 476, and 600 exceeds the area, so both
  // size and floor become 476.
  const auto side = [](int want, int least, int area, int frame) {
    const int room = std::max(area - frame, 1);
    const int floor = least <= area ? least : room;
    return std::pair{std::max(std::min(want, room), floor), floor};
  };
  const auto [width, least_width] =
      side(wanted.width, minimum.width, work_area->width, kFrameAllowance.width);
  const auto [height, least_height] =
      side(wanted.height, minimum.height, work_area->height, kFrameAllowance.height);
  return {{width, height}, {least_width, least_height}};
}

Extent size_to_remember(Extent current, Extent opened, Extent intended, Extent minimum) {
  // Meant 1360, opened at 928, minimum 900: a side still at 928 saves 1360, one dragged to 1000
  // saves 1000, and one squeezed to 800 saves 1360. Each side is judged alone.
  const auto side = [](int now, int at_open, int meant, int least) {
    return now == at_open || now < least ? meant : now;
  };
  return {side(current.width, opened.width, intended.width, minimum.width),
          side(current.height, opened.height, intended.height, minimum.height)};
}

std::optional<WindowGeometry> restored_window_geometry(std::optional<std::string_view> saved,
                                                       Extent minimum,
                                                       std::optional<Extent> screen) {
  if (!saved) return std::nullopt;
  auto geometry = parse_window_geometry(*saved);
  if (!geometry) return std::nullopt;
  return fit_window_geometry(*geometry, minimum, screen);
}

}  // namespace shell::gtk
