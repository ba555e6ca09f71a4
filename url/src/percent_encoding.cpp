// Percent-encoding, percent-decoding and the code point classes of hosts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "detail.h"
#include "url/url.h"

namespace url {
namespace detail {
namespace {

// Indexed by a four-bit value, so the table order is the digit order.
constexpr char upper_hex[] = "0123456789ABCDEF";

}  // namespace

// Appends three bytes, high nibble first: 0x2F gives "%2F". The parameter must stay unsigned,
// because a negative char shifted right would index outside the table.
void append_percent_encoded_byte(unsigned char byte, std::string& out) {
  const char encoded[3] = {'%', upper_hex[byte >> 4], upper_hex[byte & 0xF]};
  out.append(encoded, 3);
}

// Appends to out without clearing it. With a space in the set, "a b" copies "a" at i = 1, appends
// "%20", sets run to 2, and the tail "b" is added after the loop. The input must not view out
// itself, since appending can reallocate it.
void append_percent_encoded(std::string_view input, PercentEncodeSet set, std::string& out) {
  // Runs of bytes outside the set are copied at once.
  std::size_t run = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (!in_percent_encode_set(set, byte)) continue;
    out.append(input.data() + run, i - run);
    append_percent_encoded_byte(byte, out);
    run = i + 1;
  }
  // Bytes after the last encoded one are still pending here; without this line they would be lost.
  out.append(input.data() + run, input.size() - run);
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Widens the host set with the remaining control characters, "%" and DEL.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

}  // namespace detail

void utf8_percent_encode(std::string_view input, PercentEncodeSet set, std::string& out,
                         SpaceAsPlus space_as_plus) {
  if (space_as_plus == SpaceAsPlus::no) {
    detail::append_percent_encoded(input, set, out);
    return;
  }
  for (const char ch : input) {
    const auto byte = static_cast<unsigned char>(ch);
    // The space is tested before the set, which could otherwise turn it into "%20".
    if (space_as_plus == SpaceAsPlus::yes && byte == ' ') {
      out.push_back('+');
    } else if (detail::in_percent_encode_set(set, byte)) {
      detail::append_percent_encoded_byte(byte, out);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char byte = input[i];
    // The bound keeps both digits inside the input: for "%4", 0 + 2 < 2 is false, so the "%" is
    // copied as it stands, as it is in "%zz".
    if (byte == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
        detail::is_ascii_hex_digit(input[i + 2])) {
      output.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 +
                                         detail::hex_value(input[i + 2])));
      // Decoded output is not scanned again, so "%2541" becomes "%41" and not "A".
      i += 2;
    } else {
      output.push_back(byte);
    }
  }
  return output;
}

}  // namespace url
