// application/x-www-form-urlencoded parsing and serializing.

#include "url/form_urlencoded.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "detail.h"

namespace url {
namespace {

// "+" to space, percent-decode, then UTF-8 decode with U+FFFD for bad sequences.
std::string decode_form_component(std::string_view bytes) {
  std::string plus_replaced(bytes);
  // Plus signs must go before percent-decoding: "a+b%2B" becomes "a b+", whereas the reverse order
  // would turn the escaped plus into a space too.
  for (char& c : plus_replaced) {
    if (c == '+') c = ' ';
  }
  std::string decoded = percent_decode(plus_replaced);
  if (base::utf8::is_valid(decoded)) return decoded;
  std::string output;
  base::utf8::append_replacing_invalid(decoded, output);
  return output;
}

// The set covers "&", "=", "+" and "%", so a delimiter inside a name or value is escaped and
// cannot be mistaken for a separator when parsed back.
void append_form_pair(const QueryPair& pair, std::string& out) {
  utf8_percent_encode(pair.first, PercentEncodeSet::application_x_www_form_urlencoded, out,
                      SpaceAsPlus::yes);
  out.push_back('=');
  utf8_percent_encode(pair.second, PercentEncodeSet::application_x_www_form_urlencoded, out,
                      SpaceAsPlus::yes);
}

}  // namespace

std::vector<QueryPair> form_urlencoded_parse(std::string_view input) {
  std::vector<QueryPair> output;
  std::size_t start = 0;
  // An empty input or a trailing "&" gives one last empty piece at start == size(), skipped below;
  // after the final piece start is size() + 1, which ends the loop.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view bytes = input.substr(start, end - start);
    start = end + 1;
    if (bytes.empty()) continue;
    const std::size_t equals = bytes.find('=');
    // Only the first "=" splits: "a=b=c" gives "a" and "b=c". Without one, npos makes the whole
    // piece the name.
    const std::string_view name = bytes.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : bytes.substr(equals + 1);
    output.emplace_back(decode_form_component(name), decode_form_component(value));
  }
  return output;
}

std::string form_urlencoded_serialize(std::span<const QueryPair> pairs) {
  std::string output;
  for (const auto& pair : pairs) {
    // Every pair writes at least "=", so output is empty only before the first.
    if (!output.empty()) output.push_back('&');
    append_form_pair(pair, output);
  }
  return output;
}

void append_query_pairs(Url& url, std::span<const QueryPair> pairs) {
  // Even with no pairs, a null query becomes an empty one.
  if (!url.query) url.query = std::string();
  for (const auto& pair : pairs) {
    if (!url.query->empty()) url.query->push_back('&');
    append_form_pair(pair, *url.query);
  }
}

}  // namespace url
