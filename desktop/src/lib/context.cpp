/*
 * Turns the embedded JSON configuration, icon and page into the shell's context. Each public
 * function parses the configuration anew, so they share no parsed state. Required strings and
 * lists go through text and texts, which stop the program with the key's name when an entry is
 * missing or of the wrong type. Grants are expanded from patterns, with the service origin and the
 * trusted hosts filled in.
 */
#include <nlohmann/json.hpp>

#include "embedded/app_json.h"
#include "embedded/default_window_icon_rgba.h"
#include "embedded/index_html_br.h"
#include "shell/fatal.h"
#include "vantrel/desktop.h"
#include "vantrel/shell_names.h"

namespace vantrel {
namespace {

using nlohmann::json;

constexpr std::string_view origin_placeholder = "{service_origin}";
// A pattern naming it stands for one pattern per trusted host.
constexpr std::string_view trusted_host_placeholder = "{trusted_host}";

// Borrows the bytes without copying, so the data has to outlive the span; the callers here pass
// embedded data.
std::span<const std::uint8_t> bytes_of(std::string_view data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

[[noreturn]] void bad_configuration(std::string_view what) {
  shell::fatal("invalid desktop/app.json", what);
}

// On a JSON value that is no object, find returns end, so that case stops the program too.
std::string text(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) bad_configuration(key);
  return found->get<std::string>();
}

std::vector<std::string> texts(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) bad_configuration(key);
  std::vector<std::string> out;
  for (const auto& item : *found) {
    if (!item.is_string()) bad_configuration(key);
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The service origin's serialization for grant patterns, or nothing when it does not parse
// (the set-up step then stops the program before any page exists).
std::optional<std::string> origin_for_patterns() {
  auto parsed = url::basic_url_parse(built_in_service_origin());
  if (!parsed) return std::nullopt;
  const url::Origin origin = url::origin(*parsed);
  // By the URL Standard an opaque origin serializes as "null", which names no host a pattern could
  // match.
  if (origin.is_opaque()) return std::nullopt;
  return origin.serialize();
}

// Files each capability's grant under every command it lists: a command named in two capabilities
// gets two grants, each with its own windows, web views, scope and URLs. Without a "capabilities"
// entry nothing is added.
shell::Permissions permissions_from(const json& security) {
  shell::Permissions permissions;
  const auto capabilities = security.find("capabilities");
  if (capabilities == security.end()) return permissions;
  if (!capabilities->is_array()) bad_configuration("capabilities");
  const std::optional<std::string> origin = origin_for_patterns();
  for (const json& capability : *capabilities) {
    if (!capability.is_object()) bad_configuration("capabilities");
    shell::Grant grant;
    grant.windows = texts(capability, "windows");
    grant.web_views = texts(capability, "web_views");
    grant.scope.allow = texts(capability, "scope");
    for (std::string pattern : texts(capability, "remote_urls")) {
      if (const auto at = pattern.find(trusted_host_placeholder); at != std::string::npos) {
        // Each host gets a fresh copy of the pattern, as the placeholder's position holds only for
        // the unexpanded text. Two hosts turn one pattern into two.
        for (std::string_view host : trusted_hosts)
          grant.remote_urls.push_back(
              std::string(pattern).replace(at, trusted_host_placeholder.size(), host));
        continue;
      }
      if (const auto at = pattern.find(origin_placeholder); at != std::string::npos) {
        // Only this pattern is dropped; the capability's other patterns stay.
        if (!origin) continue;
        pattern.replace(at, origin_placeholder.size(), *origin);
      }
      grant.remote_urls.push_back(std::move(pattern));
    }
    for (const std::string& command : texts(capability, "commands"))
      permissions.allowed_commands[command].push_back(grant);
  }
  return permissions;
}

json configuration() {
  // The last argument turns exceptions off: a syntax error yields a discarded value, tested below.
  json config = json::parse(app_json.begin(), app_json.end(), nullptr, false);
  if (config.is_discarded() || !config.is_object()) bad_configuration("not a JSON object");
  return config;
}

shell::Identity identity_from(const json& config) {
  // value returns a copy, which the reference keeps alive. A missing entry becomes an empty
  // object, so the first text call stops the program and names product_name.
  const json& identity = config.value("identity", json::object());
  shell::Identity out;
  out.product_name = text(identity, "product_name");
  out.package_name = text(identity, "package_name");
  out.version_text = text(identity, "version");
  out.identifier = text(identity, "identifier");
  // Checked when the build was configured.
  out.log_domain = std::string(log_domain);
  out.notification_id_prefix = std::string(notification_id_prefix);
  return out;
}

}  // namespace

shell::Identity program_identity() {
  return identity_from(configuration());
}

std::string program_link_scheme() {
  const json config = configuration();
  const std::vector<std::string> schemes =
      texts(config.value("bundle", json::object()), "url_schemes");
  // front needs at least one element.
  if (schemes.empty()) bad_configuration("url_schemes");
  return schemes.front();
}

shell::Context make_context() {
  const json config = configuration();

  shell::Context context;
  context.identity = identity_from(config);

  context.icons = texts(config, "icons");
  context.default_window_icon = {32, 32, bytes_of(default_window_icon_rgba)};

  const auto services = config.find("services");
  if (services == config.end() || !services->is_object()) bad_configuration("services");
  // Settings are handed on uninterpreted, keyed by service name.
  for (const auto& [name, settings] : services->items())
    context.service_configuration_map.emplace(name, settings);

  const json& security = config.value("security", json::object());
  // The policy is optional: without one the context keeps its default.
  if (const auto csp = security.find("content_security_policy");
      csp != security.end() && csp->is_string())
    context.security.content_security_policy = csp->get<std::string>();
  context.permissions = permissions_from(security);

  context.assets = shell::AssetSet({{"/index.html", bytes_of(index_html_br)}});
  return context;
}

}  // namespace vantrel
