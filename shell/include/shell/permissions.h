#pragma once
// Which page may call which bridge command. A pure decision over plain tables.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace shell {

// Values of a scope: what a command may act on (for the opener, URL patterns such as "https://*").
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Where a command may be called. Patterns use "*" for any run of characters. A grant applies to a
// caller whose window label matches one of `windows` or whose web view label matches one of
// `web_views` (both empty: nowhere), on a local page when `local` is set, or on a remote page
// whose URL matches one of `remote_urls`.
struct Grant {
  bool local = false;                    // pages the shell serves itself
  std::vector<std::string> remote_urls;  // remote pages whose URL matches one of these
  std::vector<std::string> windows;      // window label patterns
  std::vector<std::string> web_views;    // web view label patterns
  Scope scope;
};

struct Permissions {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<Grant>, std::less<>> denied_commands;
  std::map<std::string, Scope, std::less<>> command_scopes;  // by command name
  std::map<std::string, Scope, std::less<>> global_scopes;   // by command group
};

enum class PageKind { local, remote };

// Local: pages the shell serves itself, under "app://localhost". Everything else is remote,
// including a URL that does not parse.
[[nodiscard]] PageKind page_kind(std::string_view page_url);

// The bridge's own command that hands over data a running command queued on a channel. It needs
// no grant; nothing here queues data, so it always answers an error.
inline constexpr std::string_view fetch_channel_data_command = "bridge.fetch_channel_data";

// Who posted a bridge call: script of the page itself (in any frame), or one of the shell's own
// page scripts, which run in a script world of their own in the top document.
enum class CallerKind { page, shell_script };

struct Caller {
  CallerKind kind = CallerKind::page;
  std::string_view window_label;
  std::string_view web_view_label;
  std::string_view web_view_url;  // the web view's current URL
  // The document the calling script runs in, as the shell's script reports it. During a
  // navigation it may differ from the web view's URL; a grant must name both.
  std::string_view document_url;
};

enum class CommandKnown { no, yes };

// What an admitted call may act on: the scope values of the matching grants, the command's
// scope and its group's global scope, allowed and denied.
struct Admission {
  Scope scope;
};

// Decides a call of `command` ("group.command", or a bare name for the program's own commands).
// The error is the refusal text the call is rejected with: "Command {} not allowed by ACL" for a
// group command or a remote page without a matching allowed entry, or with a matching denied
// one; "Command {} not found" for a bare command from a local page when `known` is no.
// A page's own script is admitted nothing (bar the channel fetch, which runs nothing): it only
// learns these refusal texts. A shell script's grant must match both the web view's URL and the
// script's document: local when both are local, else both matching the grant's remote patterns.
[[nodiscard]] base::Result<Admission, std::string> decide_access(const Permissions& permissions,
                                                                 std::string_view command,
                                                                 const Caller& caller,
                                                                 CommandKnown known);

// "*" matches any run of characters; everything else matches itself.
[[nodiscard]] bool pattern_matches(std::string_view pattern, std::string_view text);

}  // namespace shell
