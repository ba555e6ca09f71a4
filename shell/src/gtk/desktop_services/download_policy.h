#pragma once
// What a window's downloads may do, as plain values: how many a page may start by itself before
// the user is asked, how much of the disk a download must leave free, and how often the desktop
// hears of finished downloads. No GTK here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "gtk/page/open_budget.h"

namespace shell::gtk {

using DownloadClock = std::chrono::steady_clock;

// The disk that a download goes to, in bytes, from statvfs (blocks times fragment size; the
// space available to an unprivileged user).
struct DiskSpace {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

// What a download must leave free: 1 GiB, or 5 % of the disk where that is less.
[[nodiscard]] std::uint64_t disk_reserve(std::uint64_t total);

// True when writing `still_to_write` more bytes would leave less than the reserve free, or the
// disk has less already.
[[nodiscard]] bool leaves_too_little_space(const DiskSpace& disk, std::uint64_t still_to_write);

// Who started a download: the user (a click or key, and the redirects after it), or the page
// on its own (a frame, a script, a redirect nobody asked for).
enum class DownloadStart { user_action, page_alone };

enum class Admission {
  go,      // download it
  ask,     // hold it and ask the user now whether this page may download several files
  hold,    // hold it: the question is open already
  refuse,  // the user said no for this page
};

enum class UserChoice { allow, deny };

// One window's gate. Downloads the user started always go. A page may start a few by itself
// (a burst of 3, then one a minute); beyond that the user is asked once, and the answer holds
// for the page until another page loads.
class DownloadGate {
 public:
  static constexpr unsigned kBurst = 3;
  static constexpr std::chrono::minutes kRefill{1};

  [[nodiscard]] Admission admit(DownloadStart start, DownloadClock::time_point now);
  // The answer to the question `admit` asked for; nothing when none is open.
  void answered(UserChoice choice);
  // Another page loaded in the window.
  void page_changed();
  [[nodiscard]] bool asking() const { return state_ == State::asking; }

 private:
  enum class State { unasked, asking, allowed, denied };

  OpenBudget budget_{kBurst, kRefill};
  State state_ = State::unasked;
  bool page_changed_while_asking_ = false;
};

// At most one download notice a second per window; what comes in between is summed up in the
// next one.
class NoticePacer {
 public:
  static constexpr std::chrono::seconds kInterval{1};

  enum class Pace { show_now, later };

  // A notice wants out at `now`: show it, or keep it for the next summary.
  [[nodiscard]] Pace offer(bool failed, DownloadClock::time_point now);
  // When the kept notices are due; nothing when none is kept.
  [[nodiscard]] std::optional<DownloadClock::time_point> due() const;

  struct Kept {
    unsigned finished = 0;
    unsigned failed = 0;
  };
  // Hands over the kept notices and counts the summary as shown at `now`.
  [[nodiscard]] Kept take(DownloadClock::time_point now);

 private:
  std::optional<DownloadClock::time_point> last_shown_;
  Kept kept_;
};

// "3 more downloads finished", "1 more download failed", "2 more downloads finished, 1 failed".
[[nodiscard]] std::string summary_of(const NoticePacer::Kept& kept);

}  // namespace shell::gtk
