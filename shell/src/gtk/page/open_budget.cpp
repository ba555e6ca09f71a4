#include "gtk/page/open_budget.h"

#include <algorithm>

namespace shell::gtk {

bool OpenBudget::try_take(Clock::time_point now) {
  if (!started_) {
    started_ = true;
    left_ = burst_;
    refilled_ = now;
  } else if (now > refilled_ && refill_ > Clock::duration::zero()) {
    const auto whole = (now - refilled_) / refill_;
    if (whole >= burst_ - left_) {
      // Full again: time spent full is not saved up for later.
      left_ = burst_;
      refilled_ = now;
    } else if (whole > 0) {
      left_ += static_cast<unsigned>(whole);
      refilled_ += whole * refill_;
    }
  }
  if (left_ == 0) return false;
  --left_;
  return true;
}

}  // namespace shell::gtk
