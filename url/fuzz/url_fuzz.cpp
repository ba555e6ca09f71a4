// Any bytes parse (with and without a base) without a crash, a hang or runaway memory; what
// parses serializes to an href that parses again to the same href, also after the setters;
// and form-urlencoded pairs read back unchanged once serialized.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

void require(bool condition, const char* what, std::string_view detail) {
  if (condition) return;
  std::fprintf(stderr, "url_fuzz: %s: <%.*s>\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void check_reparses(const url::Url& u) {
  const std::string href = u.href();
  auto again = url::basic_url_parse(href);
  require(again.has_value(), "href does not parse again", href);
  require(again->href() == href, "href parses again to another href", href);
  require(url::serialize(u, url::ExcludeFragment::yes).size() <= href.size(),
          "serialization without fragment is longer", href);
}

const std::vector<url::Url>& bases() {
  static const std::vector<url::Url> parsed = [] {
    std::vector<url::Url> out;
    for (const char* text :
         {"https://user:pw@app.example.com:8443/a/b/c?q=1#f", "file:///C:/dir/file.txt",
          "file://host/share/x", "sc://h/p/q", "sc:opaque?q#f", "http://[::1]/"}) {
      out.push_back(*url::basic_url_parse(text));
    }
    return out;
  }();
  return parsed;
}

void check_setters(const url::Url& start, std::string_view value) {
  using Setter = void (url::Url::*)(std::string_view);
  for (Setter setter : {&url::Url::set_protocol, &url::Url::set_username, &url::Url::set_password,
                        &url::Url::set_host, &url::Url::set_hostname, &url::Url::set_port,
                        &url::Url::set_pathname, &url::Url::set_search, &url::Url::set_hash}) {
    url::Url u = start;
    (u.*setter)(value);
    check_reparses(u);
  }
  url::Url u = start;
  if (u.set_href(value)) check_reparses(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto parsed = url::basic_url_parse(input);
  if (parsed) {
    check_reparses(*parsed);
    (void)parsed->origin();
    // The parsed URL as a base for a relative reference.
    auto relative = url::basic_url_parse("../x/./y?z#w", &*parsed);
    if (relative) check_reparses(*relative);
  }
  for (const auto& base : bases()) {
    auto resolved = url::basic_url_parse(input, &base);
    if (resolved) check_reparses(*resolved);
  }
  // Setters on one fixed URL, chosen by the input to keep each run short, and on the input's
  // own URL with the input's second half as the value.
  check_setters(bases()[size == 0 ? 0 : data[0] % bases().size()], input);
  if (parsed) check_setters(*parsed, input.substr(size / 2));

  const auto pairs = url::form_urlencoded_parse(input);
  const std::string serialized = url::form_urlencoded_serialize(pairs);
  require(url::form_urlencoded_parse(serialized) == pairs, "form pairs do not read back",
          serialized);
  return 0;
}
