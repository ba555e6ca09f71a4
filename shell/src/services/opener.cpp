/*
 * Serves the open_url command by handing a URL to the application when the caller's scope admits
 * it. The argument is checked, parsed, matched against the scope and then opened; a refusal on the
 * way returns a message and opens nothing.
 */
#include "shell/services/opener.h"

#include <algorithm>

#include "url/url.h"

#include "embedded/link_click_js.h"

namespace shell::opener {

Result<> open(const App& app, const std::string& uri) {
  return app.open_uri(uri);
}

std::string not_allowed_text(const std::string& uri) {
  return "Not allowed to open url " + uri;
}

// A deny match beats an allow match, and an empty allow list admits nothing.
bool in_scope(const Scope& scope, const std::string& uri) {
  const auto matches = [&](const std::string& pattern) { return pattern_matches(pattern, uri); };
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches) &&
         std::none_of(scope.deny.begin(), scope.deny.end(), matches);
}

std::vector<std::string> Opener::page_scripts() const {
  return {std::string(link_click_js)};
}

std::optional<CommandResult> Opener::call(App& app, std::string_view command,
                                          const nlohmann::json& args, const Admission& admission) {
  // nullopt means the command is not this service's, unlike an error result.
  if (command != "open_url") return std::nullopt;
  const nlohmann::json* url = nullptr;
  if (args.is_object())
    if (auto found = args.find("url"); found != args.end()) url = &*found;
  if (!url || !url->is_string()) return CommandResult(std::string("open_url needs a url string"));
  const std::string& uri = url->get_ref<const std::string&>();
  // What is opened is what our parser reads, never the raw text: a control character (a NUL
  // would cut the text short on its way out) or a string that does not parse is refused.
  const bool has_control = std::any_of(uri.begin(), uri.end(), [](char c) {
    // Without the cast, where char is signed, byte 0xC3 would be -61, below 0x20, and non-ASCII
    // text would be refused.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (has_control) return CommandResult(not_allowed_text(uri));
  auto parsed = url::basic_url_parse(uri);
  if (!parsed) return CommandResult(not_allowed_text(uri));
  const std::string serialized = parsed->href();
  if (!in_scope(admission.scope, serialized)) return CommandResult(not_allowed_text(uri));
  Result<> opened = open(app, serialized);
  if (!opened) return CommandResult(opened.error().message);
  return CommandResult(nlohmann::json(nullptr));
}

std::unique_ptr<Service> service() {
  return std::make_unique<Opener>();
}

}  // namespace shell::opener
