#pragma once
// Hands URLs to the user's default applications, from the program and from page script.

#include <memory>
#include <string>

#include "shell/app.h"

namespace shell::opener {

// Hands the URL text to the default application for it, through the platform; no shell and no
// argument parsing. Callers may discard the result.
[[nodiscard]] Result<> open(const App& app, const std::string& uri);

// The error text for a URL outside the admitted scope.
[[nodiscard]] std::string not_allowed_text(const std::string& uri);

// Whether an admitted call may open `uri`: it matches an allowed pattern of the scope and no
// denied one. An empty scope allows nothing.
[[nodiscard]] bool in_scope(const Scope& scope, const std::string& uri);

// Group "opener". Its page script catches clicks on links meant for a new window (or with Ctrl
// or Shift held) on http, https, mailto and tel URLs and asks "opener.open_url" to open them.
// That command takes {url: string}; it answers null once the URL was handed over, and rejects
// with the error text otherwise.
class Opener : public Service {
 public:
  std::string_view group() const override { return "opener"; }
  std::vector<std::string> page_scripts() const override;
  std::optional<CommandResult> call(App& app, std::string_view command, const nlohmann::json& args,
                                    const Admission& admission) override;
};

[[nodiscard]] std::unique_ptr<Service> service();

}  // namespace shell::opener
