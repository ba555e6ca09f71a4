#pragma once
// What a web view's hooks are asked, from the URL text and flags WebKit gives: no display needed.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace shell::gtk {

enum class Navigation { go_ahead, cancel, until_top_level_known };

// Whether the window's frame rule (frame_filter.h) keeps frames off other origins yet: until it
// does, or when it failed, a navigation that waits to be known as the top page's is cancelled.
enum class FrameRule { in_force, missing };

struct NavigationFacts {
  Initiator initiator = Initiator::page;
  FrameKnown frame = FrameKnown::not_yet;
  FrameRule rule = FrameRule::missing;
};

// Asks `hook` about a navigation to `uri`. A URL our parser cannot read is cancelled without
// asking: an allow-list has to fail closed. An unset hook lets every navigation go ahead.
[[nodiscard]] Navigation decide_navigation_of(std::string_view uri, const NavigationFacts& facts,
                                              const NavigationHook& hook);

// Hands a page's request for a new window to `handler`. Nothing is asked for a URL that does not
// parse; no window is made either way.
void ask_new_window(std::string_view uri, Initiator initiator, const NewWindowHandler& handler);

// The loads that wait to be known as the top page's, by WebKit's URL text. A frame's never comes
// back (the frame rule stops it), so only the latest few are kept.
class WaitingLoads {
 public:
  explicit WaitingLoads(std::size_t limit = 32) : limit_(limit) {}
  void add(std::string uri);
  // Whether `uri` was waiting; it waits no longer.
  [[nodiscard]] bool take(std::string_view uri);
  [[nodiscard]] std::size_t size() const { return uris_.size(); }

 private:
  std::size_t limit_;
  std::deque<std::string> uris_;
};

}  // namespace shell::gtk
