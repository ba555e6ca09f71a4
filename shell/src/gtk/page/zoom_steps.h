#pragma once
// Page zoom in the steps browsers use. No GTK here: tested without a display.

namespace shell::gtk {

inline constexpr double zoom_steps[] = {0.30, 0.50, 0.67, 0.80, 0.90, 1.00, 1.10,
                                        1.25, 1.50, 1.75, 2.00, 2.50, 3.00};

enum class ZoomChange { in, out, reset };

// The zoom level after `change`: the next step above or below `current` (which need not be a
// step); beyond the first or last step it stays where it is. Reset is 100 %.
[[nodiscard]] double next_zoom_level(double current, ZoomChange change);

}  // namespace shell::gtk
