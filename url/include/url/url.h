#pragma once
// The URL Standard (url.spec.whatwg.org): the URL record, the basic URL parser, the serializer,
// hosts, origins and the URL API's getters and setters.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace url {

// Why parsing failed: the name of the validation error that made the parser return failure,
// as the Standard names it (for example "missing-scheme-non-relative-URL").
struct Failure {
  std::string reason;
};

template <class T>
using ParseResult = base::Result<T, Failure>;

struct Host {
  enum class Kind { domain, ipv4, ipv6, opaque, empty };
  Kind kind = Kind::empty;
  std::string name;                     // domain or opaque host, as serialized
  std::uint32_t ipv4 = 0;               // Kind::ipv4
  std::array<std::uint16_t, 8> ipv6{};  // Kind::ipv6, pieces in order
  bool operator==(const Host&) const = default;
};

// A URL's path: a list of segments, or an opaque path (a single string).
using Path = std::variant<std::vector<std::string>, std::string>;

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;
  Path path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  [[nodiscard]] bool is_special() const;
  [[nodiscard]] bool has_opaque_path() const;
  [[nodiscard]] bool includes_credentials() const;
  [[nodiscard]] bool cannot_have_username_password_port() const;

  // The URL API's getters.
  [[nodiscard]] std::string href() const;
  [[nodiscard]] std::string origin() const;  // the origin's serialization
  [[nodiscard]] std::string protocol() const;
  [[nodiscard]] std::string get_username() const { return username; }
  [[nodiscard]] std::string get_password() const { return password; }
  [[nodiscard]] std::string get_host() const;
  [[nodiscard]] std::string hostname() const;
  [[nodiscard]] std::string get_port() const;
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;
  [[nodiscard]] std::string hash() const;

  // The URL API's setters. set_href fails where the URL constructor would throw; the others
  // leave the URL unchanged where the Standard says to return.
  [[nodiscard]] ParseResult<base::Ok> set_href(std::string_view value);
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  bool operator==(const Url&) const = default;
};

// The basic URL parser's states, named as the Standard names them.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The basic URL parser on UTF-8 input (an invalid sequence reads as U+FFFD), with an optional base.
[[nodiscard]] ParseResult<Url> basic_url_parse(std::string_view input, const Url* base = nullptr);

// The basic URL parser with a URL and a state override, as the setters use it. The URL may be
// changed even when the result is a failure, exactly as the Standard's steps change it.
enum class OverrideResult { ok, failure };
[[nodiscard]] OverrideResult basic_url_parse(std::string_view input, Url& url,
                                             State state_override);

enum class ExcludeFragment { no, yes };
[[nodiscard]] std::string serialize(const Url& url, ExcludeFragment exclude = ExcludeFragment::no);

// Hosts.
enum class IsOpaque { no, yes };
[[nodiscard]] ParseResult<Host> host_parse(std::string_view input,
                                           IsOpaque is_opaque = IsOpaque::no);
[[nodiscard]] std::string serialize_host(const Host& host);
enum class BeStrict { no, yes };
[[nodiscard]] ParseResult<std::string> domain_to_ascii(std::string_view domain, BeStrict be_strict);

// Special schemes.
[[nodiscard]] bool is_special_scheme(std::string_view scheme);
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// Origins: a tuple (scheme, host, port) or an opaque origin, which is same-origin only with
// itself (the copy of one opaque origin is the same origin).
struct Origin {
  struct Tuple {
    std::string scheme;
    Host host;
    std::optional<std::uint16_t> port;
    bool operator==(const Tuple&) const = default;
  };
  std::variant<Tuple, std::uint64_t> value;  // the number tells opaque origins apart
  [[nodiscard]] bool is_opaque() const { return value.index() == 1; }
  [[nodiscard]] std::string serialize() const;
};
[[nodiscard]] Origin origin(const Url& url);
[[nodiscard]] bool same_origin(const Origin& a, const Origin& b);

// Percent-encoding.
enum class PercentEncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  application_x_www_form_urlencoded,
};
enum class SpaceAsPlus { no, yes };
// UTF-8 percent-encode each code point of `input` (UTF-8) that is in the set, appending to `out`.
void utf8_percent_encode(std::string_view input, PercentEncodeSet set, std::string& out,
                         SpaceAsPlus space_as_plus = SpaceAsPlus::no);
[[nodiscard]] std::string percent_decode(std::string_view input);

}  // namespace url
