// The URL record's predicates, special schemes, origins, and the URL API's getters and setters.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "detail.h"
#include "url/url.h"

namespace url {
namespace {

// Setter values are scalar value strings: bad UTF-8 reads as U+FFFD, as in parsing.
std::string_view as_scalar_values(std::string_view value, std::string& storage) {
  // Valid input comes back as a view of the caller's bytes with no copy. Otherwise the view points
  // into storage, which must outlive its use.
  if (base::utf8::is_valid(value)) return value;
  base::utf8::append_replacing_invalid(value, storage);
  return storage;
}

// Atomic, so that concurrent callers cannot receive the same number.
std::atomic<std::uint64_t> next_opaque_origin{1};

// fetch_add returns the old value, so the first origin holds 1 and the next 2. Two opaque origins
// are therefore equal only when one is a copy of the other.
Origin new_opaque_origin() {
  return Origin{next_opaque_origin.fetch_add(1)};
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// "file" is special but has no default port, so it yields nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

bool Url::has_opaque_path() const {
  // Index 1 is the opaque form; index 0 is the one set_pathname clears.
  return path.index() == 1;
}

bool Url::includes_credentials() const {
  return !username.empty() || !password.empty();
}

bool Url::cannot_have_username_password_port() const {
  // The missing host is tested first, because host-> may not be used on an empty optional.
  return !host || host->kind == Host::Kind::empty || scheme == "file";
}

std::string Url::href() const {
  return serialize(*this);
}

std::string Url::origin() const {
  return url::origin(*this).serialize();
}

std::string Url::protocol() const {
  std::string output = scheme;
  output.push_back(':');
  return output;
}

// The port follows the serialized host only when one is stored, as in "[::1]:8080".
std::string Url::get_host() const {
  if (!host) return {};
  if (!port) return serialize_host(*host);
  std::string output = serialize_host(*host);
  output.push_back(':');
  output += std::to_string(*port);
  return output;
}

std::string Url::hostname() const {
  return host ? serialize_host(*host) : std::string();
}

std::string Url::get_port() const {
  return port ? std::to_string(*port) : std::string();
}

std::string Url::pathname() const {
  std::string output;
  detail::serialize_path(*this, output);
  return output;
}

std::string Url::search() const {
  // An absent query and an empty one both read as an empty string here.
  if (!query || query->empty()) return {};
  std::string output = "?";
  output += *query;
  return output;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return {};
  std::string output = "#";
  output += *fragment;
  return output;
}

// Parses into a separate result first, so a failure returns the error and leaves this URL
// unchanged.
ParseResult<base::Ok> Url::set_href(std::string_view value) {
  auto parsed = basic_url_parse(value);
  if (!parsed) return parsed.error();
  *this = std::move(*parsed);
  return base::Ok{};
}

void Url::set_protocol(std::string_view value) {
  std::string input(value);
  // The colon marks the end of the scheme for the parser: "http" goes in as "http:".
  input.push_back(':');
  (void)basic_url_parse(input, *this, State::scheme_start);
}

void Url::set_username(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  std::string storage;
  // utf8_percent_encode appends, so the old name has to be emptied first.
  username.clear();
  utf8_percent_encode(as_scalar_values(value, storage), PercentEncodeSet::userinfo, username);
}

void Url::set_password(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  std::string storage;
  password.clear();
  utf8_percent_encode(as_scalar_values(value, storage), PercentEncodeSet::userinfo, password);
}

void Url::set_host(std::string_view value) {
  if (has_opaque_path()) return;
  // A host followed by a bad port still sets the host: the parser's changes stand.
  (void)basic_url_parse(value, *this, State::host);
}

void Url::set_hostname(std::string_view value) {
  if (has_opaque_path()) return;
  (void)basic_url_parse(value, *this, State::hostname);
}

void Url::set_port(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  // An empty value means "remove the port" and is settled here without the parser.
  if (value.empty()) {
    port.reset();
    return;
  }
  (void)basic_url_parse(value, *this, State::port);
}

void Url::set_pathname(std::string_view value) {
  // This test also protects the next statement: std::get<0> throws when the path holds the opaque
  // form.
  if (has_opaque_path()) return;
  // The parser adds segments to the path, so the old ones would otherwise stay in front.
  std::get<0>(path).clear();
  (void)basic_url_parse(value, *this, State::path_start);
}

void Url::set_search(std::string_view value) {
  // Empty text removes the query altogether, while "?" alone leaves one that is present but empty.
  if (value.empty()) {
    query.reset();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  // The query must be present and empty before the parser starts in the query state and appends to
  // it.
  query = std::string();
  (void)basic_url_parse(value, *this, State::query);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment.reset();
    return;
  }
  // As for the query, "#" alone leaves a fragment that is present but empty.
  if (value.front() == '#') value.remove_prefix(1);
  fragment = std::string();
  (void)basic_url_parse(value, *this, State::fragment);
}

Origin origin(const Url& url) {
  if (url.scheme == "blob") {
    auto path_url = basic_url_parse(url.pathname());
    if (path_url && (path_url->scheme == "http" || path_url->scheme == "https")) {
      return origin(*path_url);
    }
    return new_opaque_origin();
  }
  if (url.scheme == "ftp" || url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
      url.scheme == "wss") {
    // The port is copied as stored, so an absent one stands for the scheme's default.
    return Origin{Origin::Tuple{url.scheme, url.host.value_or(Host{}), url.port}};
  }
  // "file" origins are left to the implementation; an opaque origin is the safe choice.
  return new_opaque_origin();
}

std::string Origin::serialize() const {
  // Must come before std::get<0>, which throws for an opaque origin. The text "null" is shared by
  // different opaque origins, so compare with same_origin and not by serialized text.
  if (is_opaque()) return "null";
  const auto& tuple = std::get<0>(value);
  std::string output = tuple.scheme;
  output += "://";
  output += serialize_host(tuple.host);
  if (tuple.port) {
    output.push_back(':');
    output += std::to_string(*tuple.port);
  }
  return output;
}

bool same_origin(const Origin& a, const Origin& b) {
  // Tuples compare by scheme, host and port, opaque origins by their number; a tuple never equals
  // an opaque origin.
  return a.value == b.value;
}

}  // namespace url
