#include "gtk/page/zoom_steps.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace shell::gtk {
namespace {

// Levels closer than this count as the same step (WebKit hands back what it was given, but a
// level may also come from elsewhere).
constexpr double kSame = 0.005;

}  // namespace

double next_zoom_level(double current, ZoomChange change) {
  if (change == ZoomChange::reset) return 1.0;
  if (!std::isfinite(current) || current <= 0) current = 1.0;
  // Past either end, a step towards it never moves the other way.
  if (change == ZoomChange::in) {
    for (double step : zoom_steps)
      if (step > current + kSame) return step;
    return std::max(current, std::end(zoom_steps)[-1]);
  }
  for (auto step = std::rbegin(zoom_steps); step != std::rend(zoom_steps); ++step)
    if (*step < current - kSame) return *step;
  return std::min(current, zoom_steps[0]);
}

}  // namespace shell::gtk
