#pragma once
// The compiled-in configuration the shell is built from: identity, icons, service configuration,
// web content settings, permissions and the embedded asset set.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/permissions.h"

namespace shell {

// What the running program uses of its identity; the rest (description, authors) only goes into
// the bundle and the package, which the build makes from the configuration file directly.
struct Identity {
  std::string product_name;  // window title, application name, messages that stop the process
  std::string package_name;  // the command's name, in --help
  std::string version_text;  // --version
  std::string identifier;    // instance socket, web data folders, window class
  // GLib's log domain of the debug messages (what G_MESSAGES_DEBUG names to show them); empty
  // leaves the domain as it is (see shell/log.h).
  std::string log_domain;
  // What the ids of the program's notifications start with where the desktop keeps them by a
  // text id (the notification portal).
  std::string notification_id_prefix;
};

struct WindowIcon {
  unsigned width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, red green blue alpha
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none: no header
};

// Path key to Brotli-compressed bytes. Every lookup decompresses into a new buffer.
class AssetSet {
 public:
  AssetSet() = default;
  explicit AssetSet(std::map<std::string, std::span<const std::uint8_t>, std::less<>> files)
      : files_(std::move(files)) {}
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
  // The local host's key resolution: an empty path means "index.html"; else the path, the path
  // with ".html", the path followed by "/index.html", then "index.html".
  [[nodiscard]] std::optional<std::string> resolve(std::string_view path) const;

 private:
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> files_;
};

struct Context {
  Identity identity;
  std::vector<std::string> icons;
  WindowIcon default_window_icon;
  std::map<std::string, nlohmann::json, std::less<>> service_configuration_map;
  SecuritySettings security;
  Permissions permissions;
  AssetSet assets;

  // The JSON object configured for a service, or nullptr for a name that has no entry.
  [[nodiscard]] const nlohmann::json* service_configuration(std::string_view name) const;
};

}  // namespace shell
