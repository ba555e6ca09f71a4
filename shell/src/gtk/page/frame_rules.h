#pragma once
// The content rule that keeps a window's frames off other origins, as WebKit's rule-list JSON:
// a frame's http(s) document load is blocked in the web process, before any request, unless it
// is on one of the sources the program named. No display needed.

#include <string>
#include <string_view>
#include <vector>

#include "shell/window.h"

namespace shell::gtk {

[[nodiscard]] std::string frame_rules_json(const std::vector<FrameSource>& sources);

// The compiled list's name in the store: it changes with the rules, so a list compiled for other
// sources is never loaded for these.
[[nodiscard]] std::string frame_rules_identifier(std::string_view rules_json);

}  // namespace shell::gtk
