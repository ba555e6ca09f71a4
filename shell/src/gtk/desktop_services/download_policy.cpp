/*
 * Decides from plain values whether a download may start, whether the disk has room, and when a
 * notice may appear. The gate goes from unasked to asking when a page's budget runs out, and
 * answered() takes it on from there. The pacer counts notices that come too soon until take()
 * hands them over for summary_of() to word. The caller supplies the time and sets the timers.
 */
#include "gtk/desktop_services/download_policy.h"

#include <algorithm>
#include <utility>

namespace shell::gtk {

std::uint64_t disk_reserve(std::uint64_t total) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // The two limits meet at 20 GiB: a 10 GiB disk keeps 512 MiB free, a 100 GiB disk 1 GiB.
  return std::min(kGiB, total / 20);
}

bool leaves_too_little_space(const DiskSpace& disk, std::uint64_t still_to_write) {
  const std::uint64_t reserve = disk_reserve(disk.total);
  // Tested before the subtraction below, which is unsigned and would wrap to a huge amount of free
  // space.
  if (disk.available < reserve) return true;
  return disk.available - reserve < still_to_write;
}

Admission DownloadGate::admit(DownloadStart start, DownloadClock::time_point now) {
  if (start == DownloadStart::user_action) return Admission::go;
  switch (state_) {
    case State::allowed:
      return Admission::go;
    case State::denied:
      return Admission::refuse;
    case State::asking:
      return Admission::hold;
    case State::unasked:
      break;
  }
  if (budget_.try_take(now)) return Admission::go;
  state_ = State::asking;
  page_changed_while_asking_ = false;
  return Admission::ask;
}

void DownloadGate::answered(UserChoice choice) {
  if (state_ != State::asking) return;
  // The held downloads get the answer either way; a page that came since is asked afresh.
  if (page_changed_while_asking_)
    state_ = State::unasked;
  else
    state_ = choice == UserChoice::allow ? State::allowed : State::denied;
}

void DownloadGate::page_changed() {
  if (state_ == State::asking)
    page_changed_while_asking_ = true;
  else
    state_ = State::unasked;
}

NoticePacer::Pace NoticePacer::offer(bool failed, DownloadClock::time_point now) {
  const bool kept_any = kept_.finished + kept_.failed > 0;
  // Once a notice is kept, later ones join it even after the interval has passed, so none
  // overtakes the summary.
  if (!kept_any && (!last_shown_ || now - *last_shown_ >= kInterval)) {
    last_shown_ = now;
    return Pace::show_now;
  }
  ++(failed ? kept_.failed : kept_.finished);
  return Pace::later;
}

std::optional<DownloadClock::time_point> NoticePacer::due() const {
  if (kept_.finished + kept_.failed == 0 || !last_shown_) return std::nullopt;
  return *last_shown_ + kInterval;
}

NoticePacer::Kept NoticePacer::take(DownloadClock::time_point now) {
  last_shown_ = now;
  return std::exchange(kept_, Kept{});
}

std::string summary_of(const NoticePacer::Kept& kept) {
  auto count = [](unsigned n) {
    return std::to_string(n) + (n == 1 ? " more download " : " more downloads ");
  };
  if (kept.failed == 0) return count(kept.finished) + "finished";
  if (kept.finished == 0) return count(kept.failed) + "failed";
  return count(kept.finished) + "finished, " + std::to_string(kept.failed) + " failed";
}

}  // namespace shell::gtk
