#pragma once
// How many URLs one window may hand to the system: a token bucket, so that a person's clicks
// always go through while no page can flood the desktop with launches.

#include <chrono>

namespace shell::gtk {

class OpenBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // `burst` opens at once, then one more each `refill`.
  OpenBudget(unsigned burst, Clock::duration refill) : burst_(burst), refill_(refill) {}

  // Takes one open at `now` (never earlier than the last call's); false when none is left.
  [[nodiscard]] bool try_take(Clock::time_point now);

 private:
  unsigned burst_;
  Clock::duration refill_;
  unsigned left_ = 0;
  bool started_ = false;
  Clock::time_point refilled_;  // when the last whole refill was counted
};

}  // namespace shell::gtk
