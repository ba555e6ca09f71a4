#pragma once
// The web engine's own URL parser, reached through `new URL(input, base)` in a real web view.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hardening {

struct UrlCase {
  std::string input;
  std::optional<std::string> base;
};

// One answer per case: null where the engine's parser fails, else an object with href,
// protocol, host, hostname, port and origin. Needs a display; runs the GLib main loop until the
// web view answers (at most `timeout_seconds`). An empty result means the engine did not answer.
[[nodiscard]] std::vector<nlohmann::json> engine_parse(const std::vector<UrlCase>& cases,
                                                       unsigned timeout_seconds = 120);

}  // namespace hardening
