/*
 * Decides by the parsed scheme, so text that does not parse yields false.
 */
#include "gtk/page/browser_link.h"

#include "url/url.h"

namespace shell::gtk {

bool opens_in_browser(std::string_view uri) {
  auto parsed = url::basic_url_parse(uri);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

}  // namespace shell::gtk
