#include "shell/permissions.h"

#include <algorithm>

#include "url/url.h"

namespace shell {

bool pattern_matches(std::string_view pattern, std::string_view text) {
  // Greedy glob with backtracking to the last "*": linear enough for short patterns.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

PageKind page_kind(std::string_view page_url) {
  auto parsed = url::basic_url_parse(page_url);
  if (!parsed) return PageKind::remote;
  const url::Url& u = *parsed;
  // "app" is not a special scheme, so its host parses as an opaque host.
  if (u.scheme == "app" && u.host && u.host->name == "localhost" &&
      (u.host->kind == url::Host::Kind::opaque || u.host->kind == url::Host::Kind::domain))
    return PageKind::local;
  return PageKind::remote;
}

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return pattern_matches(p, text); });
}

bool applies(const Grant& grant, const Caller& caller) {
  if (caller.kind != CallerKind::shell_script) return false;
  if (!any_matches(grant.windows, caller.window_label) &&
      !any_matches(grant.web_views, caller.web_view_label))
    return false;
  // A script whose document is not the web view's kind of page is between two pages: it
  // borrows no grant from either.
  const PageKind web_view = page_kind(caller.web_view_url);
  if (page_kind(caller.document_url) != web_view) return false;
  if (web_view == PageKind::local) return grant.local;
  return any_matches(grant.remote_urls, caller.web_view_url) &&
         any_matches(grant.remote_urls, caller.document_url);
}

const std::vector<Grant>* entries(
    const std::map<std::string, std::vector<Grant>, std::less<>>& table, std::string_view command) {
  auto found = table.find(command);
  return found == table.end() ? nullptr : &found->second;
}

void merge(Scope& into, const Scope& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

}  // namespace

base::Result<Admission, std::string> decide_access(const Permissions& permissions,
                                                   std::string_view command, const Caller& caller,
                                                   CommandKnown known) {
  if (command == fetch_channel_data_command) return Admission{};
  const std::size_t dot = command.find('.');
  const bool grouped = dot != std::string_view::npos;
  // Step 4's local page: for a shell script both its document and the web view's page; a page's
  // own script is judged by the web view's page alone and is told only the refusal.
  const bool local =
      page_kind(caller.web_view_url) == PageKind::local &&
      (caller.kind == CallerKind::page || page_kind(caller.document_url) == PageKind::local);
  if (!grouped && local) {
    if (known == CommandKnown::no || caller.kind == CallerKind::page)
      return "Command " + std::string(command) + " not found";
    return Admission{};
  }

  const std::string refused = "Command " + std::string(command) + " not allowed by ACL";
  if (auto* denied = entries(permissions.denied_commands, command))
    for (const Grant& grant : *denied)
      if (applies(grant, caller)) return refused;

  Admission admission;
  bool granted = false;
  if (auto* allowed = entries(permissions.allowed_commands, command))
    for (const Grant& grant : *allowed)
      if (applies(grant, caller)) {
        granted = true;
        merge(admission.scope, grant.scope);
      }
  if (!granted) return refused;

  if (auto found = permissions.command_scopes.find(command);
      found != permissions.command_scopes.end())
    merge(admission.scope, found->second);
  if (grouped) {
    auto found = permissions.global_scopes.find(command.substr(0, dot));
    if (found != permissions.global_scopes.end()) merge(admission.scope, found->second);
  }
  return admission;
}

}  // namespace shell
