#include "gtk/page/navigation_gate.h"

namespace shell::gtk {

Navigation decide_navigation_of(std::string_view uri, const NavigationHook& hook) {
  auto target = url::basic_url_parse(uri);
  if (!target) return Navigation::cancel;
  if (!hook) return Navigation::go_ahead;
  // A copy: the hook may close the window, and the hook's owner with it.
  NavigationHook ask = hook;
  return ask(*target) ? Navigation::go_ahead : Navigation::cancel;
}

void ask_new_window(std::string_view uri, const NewWindowHandler& handler) {
  auto target = url::basic_url_parse(uri);
  if (!target || !handler) return;
  NewWindowHandler ask = handler;
  ask(*target);
}

}  // namespace shell::gtk
