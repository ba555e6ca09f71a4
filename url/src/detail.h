#pragma once
// Helpers shared by the parser's translation units: code point classes, UTF-8 and the
// percent-encode sets as lookup tables.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "url/url.h"

namespace url::detail {

using base::ascii_lower;

inline constexpr bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
inline constexpr bool is_ascii_alpha(int c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline constexpr bool is_ascii_alphanumeric(int c) {
  return is_ascii_digit(c) || is_ascii_alpha(c);
}
inline constexpr bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline constexpr int hex_value(int c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The percent-encode sets as one bit per set for each ASCII byte; every byte from 0x80 up
// belongs to every set (they all contain the C0 control set, which holds all code points
// above U+007E), so encoding a multi-byte sequence byte by byte encodes the code point.
inline constexpr std::uint8_t bit(PercentEncodeSet set) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
}

inline constexpr bool in_set_ascii(PercentEncodeSet set, int c) {
  const bool c0_control = c <= 0x1F || c > 0x7E;
  auto in_query = [&] {
    return c0_control || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  };
  auto in_path = [&] {
    return in_query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  };
  auto in_userinfo = [&] {
    return in_path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
  };
  auto in_component = [&] {
    return in_userinfo() || (c >= '$' && c <= '&') || c == '+' || c == ',';
  };
  switch (set) {
    case PercentEncodeSet::c0_control:
      return c0_control;
    case PercentEncodeSet::fragment:
      return c0_control || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::query:
      return in_query();
    case PercentEncodeSet::special_query:
      return in_query() || c == '\'';
    case PercentEncodeSet::path:
      return in_path();
    case PercentEncodeSet::userinfo:
      return in_userinfo();
    case PercentEncodeSet::component:
      return in_component();
    case PercentEncodeSet::application_x_www_form_urlencoded:
      return in_component() || c == '!' || (c >= '\'' && c <= ')') || c == '~';
  }
  return true;
}

inline constexpr std::array<std::uint8_t, 128> make_set_table() {
  std::array<std::uint8_t, 128> table{};
  for (int c = 0; c < 128; ++c) {
    for (int s = 0; s <= static_cast<int>(PercentEncodeSet::application_x_www_form_urlencoded);
         ++s) {
      if (in_set_ascii(static_cast<PercentEncodeSet>(s), c)) {
        table[static_cast<std::size_t>(c)] |= bit(static_cast<PercentEncodeSet>(s));
      }
    }
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 128> set_table = make_set_table();

[[nodiscard]] inline bool in_percent_encode_set(PercentEncodeSet set, unsigned char byte) {
  return byte >= 0x80 || (set_table[byte] & bit(set)) != 0;
}

void append_percent_encoded_byte(unsigned char byte, std::string& out);

// UTF-8 percent-encodes `input` (UTF-8) with the set, appending to `out`.
void append_percent_encoded(std::string_view input, PercentEncodeSet set, std::string& out);

// Forbidden host code points and forbidden domain code points (ASCII only by definition).
[[nodiscard]] bool is_forbidden_host_code_point(unsigned char c);
[[nodiscard]] bool is_forbidden_domain_code_point(unsigned char c);

// The URL path serializer, appending to `out`.
void serialize_path(const Url& url, std::string& out);

[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);
[[nodiscard]] std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace url::detail
