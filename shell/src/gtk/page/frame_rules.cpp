#include "gtk/page/frame_rules.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace shell::gtk {
namespace {

// WebKit's rule expressions are a small regular-expression language; a host's dots and an IPv6
// address's brackets are literal here.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^$()[]{}|\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

nlohmann::json frame_document(std::string filter, std::string_view action) {
  return {{"trigger",
           {{"url-filter", std::move(filter)},
            {"resource-type", {"document"}},
            {"load-context", {"child-frame"}}}},
          {"action", {{"type", action}}}};
}

}  // namespace

std::string frame_rules_json(const std::vector<FrameSource>& sources) {
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back(frame_document("^https?://", "block"));
  for (const FrameSource& source : sources) {
    if (source.scheme != "http" && source.scheme != "https") continue;
    if (source.host.empty()) continue;
    // Special URLs always have a path, so the authority ends at "/" or at the port's ":".
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a
    // temporary string.
    std::string authority = "^";
    authority += escaped(source.scheme);
    authority += "://";
    authority += escaped(source.host);
    if (source.port) {
      const bool default_port = (source.scheme == "http" && *source.port == 80) ||
                                (source.scheme == "https" && *source.port == 443);
      if (!default_port) {
        authority += ':';
        authority += std::to_string(*source.port);
      }
      rules.push_back(frame_document(authority + "/", "ignore-previous-rules"));
    } else {
      rules.push_back(frame_document(authority + "/", "ignore-previous-rules"));
      rules.push_back(frame_document(authority + ":[0-9]+/", "ignore-previous-rules"));
    }
  }
  return rules.dump();
}

std::string frame_rules_identifier(std::string_view rules_json) {
  // FNV-1a: stable across runs and builds, unlike std::hash.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : rules_json) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("frames-") + hex;
}

}  // namespace shell::gtk
