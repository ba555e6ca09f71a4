#include "gtk/page/navigation_gate.h"

#include <algorithm>

namespace shell::gtk {

Navigation decide_navigation_of(std::string_view uri, const NavigationFacts& facts,
                                const NavigationHook& hook) {
  auto target = url::basic_url_parse(uri);
  if (!target) return Navigation::cancel;
  if (!hook) return Navigation::go_ahead;
  // A copy: the hook may close the window, and the hook's owner with it.
  NavigationHook ask = hook;
  switch (ask(NavigationRequest{std::move(target).value(), facts.initiator, facts.frame})) {
    case NavigationVerdict::go_ahead:
      return Navigation::go_ahead;
    case NavigationVerdict::cancel:
      return Navigation::cancel;
    case NavigationVerdict::until_top_level_known:
      // Asked again once known, it is not put off a second time; without the frame rule a
      // frame's load would reach its host, so nothing waits.
      if (facts.frame == FrameKnown::top_level || facts.rule != FrameRule::in_force)
        return Navigation::cancel;
      return Navigation::until_top_level_known;
  }
  return Navigation::cancel;
}

void ask_new_window(std::string_view uri, Initiator initiator, const NewWindowHandler& handler) {
  auto target = url::basic_url_parse(uri);
  if (!target || !handler) return;
  NewWindowHandler ask = handler;
  ask(NavigationRequest{std::move(target).value(), initiator, FrameKnown::not_yet});
}

void WaitingLoads::add(std::string uri) {
  if (limit_ == 0) return;
  if (uris_.size() == limit_) uris_.pop_front();
  uris_.push_back(std::move(uri));
}

bool WaitingLoads::take(std::string_view uri) {
  // The latest first: a page that repeats a URL is answered for its newest load.
  auto found = std::find(uris_.rbegin(), uris_.rend(), uri);
  if (found == uris_.rend()) return false;
  uris_.erase(std::next(found).base());
  return true;
}

}  // namespace shell::gtk
