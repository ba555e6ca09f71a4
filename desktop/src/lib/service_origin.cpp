/*
 * Parses the built-in origin on each call; an unparsable setting ends the process with the
 * parser's reason.
 */
#include "shell/fatal.h"
#include "vantrel/desktop.h"

namespace vantrel {

url::Url service_origin() {
  auto parsed = url::basic_url_parse(built_in_service_origin());
  if (!parsed) shell::fatal("valid VANTREL_DESKTOP_URL", parsed.error().reason);
  return std::move(parsed).value();
}

}  // namespace vantrel
