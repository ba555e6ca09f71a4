#pragma once
// The one way the program tells a developer why something did not happen. The user is told
// nothing (a failed hand-off or window request is dropped), but each such failure is written
// through GLib's structured logging under the program's log domain at debug level: shown with
// G_MESSAGES_DEBUG=DOMAIN (or =all), silent otherwise.
//
// The program names its domain in its configuration (Identity::log_domain), which the builder
// sets before any service starts; a program may set it earlier still, before anything else runs.
// Until then messages go out under the shell's own domain, "shell".
//
// Never pass a secret: no verifier, no sign-in code, no cookie, no query of a URL (the exchange
// URL carries both secrets in its query). Log URLs through `redacted`.

#include <string>
#include <string_view>

#include "shell/error.h"
#include "url/url.h"

namespace shell::log {

// Any thread. Setting it loads nothing: GLib is loaded with the first message.
void set_domain(std::string_view name);
[[nodiscard]] std::string domain();

void debug(std::string_view message);

// Logs "`what`: `reason`" when `result` failed; nothing when it succeeded.
template <class T>
void if_failed(const Result<T>& result, std::string_view what) {
  if (!result) debug(std::string(what) + ": " + result.error().message);
}

// The URL without what may be secret: its query and fragment become "?…" and "#…", and
// credentials are dropped. Text that does not parse is shown only by its length.
[[nodiscard]] std::string redacted(const url::Url& target);
[[nodiscard]] std::string redacted(std::string_view url_text);

}  // namespace shell::log
