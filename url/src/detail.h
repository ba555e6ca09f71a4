#pragma once
// Helpers shared by the parser's translation units: code point classes, UTF-8 and the
// percent-encode sets as lookup tables.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url::detail {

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
inline constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}
inline constexpr int hex_value(int c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The percent-encode sets as one bit per set for each ASCII byte; every byte from 0x80 up
// belongs to every set (they all contain the C0 control set, which holds all code points
// above U+007E), so encoding a multi-byte sequence byte by byte encodes the code point.
[[nodiscard]] bool in_percent_encode_set(PercentEncodeSet set, unsigned char byte);

void append_percent_encoded_byte(unsigned char byte, std::string& out);

// Decodes UTF-8 as the Encoding Standard's decoder does, each invalid sequence to U+FFFD,
// and appends the result re-encoded as UTF-8.
void append_utf8_decoded_replacing_invalid(std::string_view bytes, std::string& out);

// Whether the bytes are well-formed UTF-8 (so decoding would leave them unchanged).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Forbidden host code points and forbidden domain code points (ASCII only by definition).
[[nodiscard]] bool is_forbidden_host_code_point(unsigned char c);
[[nodiscard]] bool is_forbidden_domain_code_point(unsigned char c);

[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);
[[nodiscard]] std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace url::detail
