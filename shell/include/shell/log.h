#pragma once
// The one way the program tells a developer why something did not happen. The user is told
// nothing (a failed hand-off or window request is dropped), but each such failure is written
// through GLib's structured logging under the log domain "vantrel" at debug level: shown with
// G_MESSAGES_DEBUG=vantrel (or =all), silent otherwise.
//
// Never pass a secret: no verifier, no sign-in code, no cookie, no query of a URL (the exchange
// URL carries both secrets in its query). Log URLs through `redacted`.

#include <string>
#include <string_view>

#include "shell/error.h"
#include "url/url.h"

namespace shell::log {

inline constexpr std::string_view domain = "vantrel";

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
