#pragma once
// Keeps a window's frames off other origins: the rule of frame_rules.h, compiled once into a
// store in the cache folder and loaded from there on later starts, then added to the web view's
// content manager. Nothing waits for it: until it is in force (and for good, should it fail to
// compile or load), navigations that would rely on it are cancelled instead.

#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

#include "gtk/page/navigation_gate.h"
#include "shell/window.h"

namespace shell::gtk {

class FrameFilter {
 public:
  FrameFilter(WebKitUserContentManager* content, const std::vector<FrameSource>& sources,
              const std::string& store_folder);
  ~FrameFilter();
  FrameFilter(const FrameFilter&) = delete;
  FrameFilter& operator=(const FrameFilter&) = delete;

  [[nodiscard]] FrameRule rule() const;

  struct State;  // shared with the store's callbacks, which may come after we have gone

 private:
  std::shared_ptr<State> state_;
};

}  // namespace shell::gtk
