#pragma once
// application/x-www-form-urlencoded, as URLSearchParams uses it.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/url.h"

namespace url {

using QueryPair = std::pair<std::string, std::string>;

// The parser, on bytes: split at "&", then at the first "="; "+" to space; "%XX" to that byte,
// any other "%" kept; names and values decoded as UTF-8 with invalid sequences as U+FFFD.
[[nodiscard]] std::vector<QueryPair> form_urlencoded_parse(std::string_view input);

// The serializer: pairs joined by "&", names and values percent-encoded with space as "+".
[[nodiscard]] std::string form_urlencoded_serialize(std::span<const QueryPair> pairs);

// Appends pairs to the URL's query text as it stands: "?" first when the URL has no query,
// "&" before each pair when the query is not empty at that moment. Existing text is kept as is.
void append_query_pairs(Url& url, std::span<const QueryPair> pairs);

}  // namespace url
