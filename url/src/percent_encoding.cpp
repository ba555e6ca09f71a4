// Percent-encoding, percent-decoding and the UTF-8 decoder the parser relies on.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "detail.h"
#include "url/url.h"

namespace url {
namespace detail {
namespace {

constexpr char upper_hex[] = "0123456789ABCDEF";

void append_code_point(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

void append_percent_encoded_byte(unsigned char byte, std::string& out) {
  const char encoded[3] = {'%', upper_hex[byte >> 4], upper_hex[byte & 0xF]};
  out.append(encoded, 3);
}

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
  out.append(input.data() + run, input.size() - run);
}

// The Encoding Standard's UTF-8 decoder, with the replacement error mode.
void append_utf8_decoded_replacing_invalid(std::string_view bytes, std::string& out) {
  std::uint32_t code_point = 0;
  int bytes_seen = 0;
  int bytes_needed = 0;
  unsigned lower_boundary = 0x80;
  unsigned upper_boundary = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (bytes_needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.push_back(static_cast<char>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower_boundary = 0xA0;
        if (byte == 0xED) upper_boundary = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower_boundary = 0x90;
        if (byte == 0xF4) upper_boundary = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x7;
      } else {
        out.append(replacement);
      }
      continue;
    }
    if (byte < lower_boundary || byte > upper_boundary) {
      // The byte is read again as the start of the next sequence.
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      out.append(replacement);
      continue;
    }
    ++i;
    lower_boundary = 0x80;
    upper_boundary = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++bytes_seen == bytes_needed) {
      append_code_point(code_point, out);
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
    }
  }
  if (bytes_needed != 0) out.append(replacement);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (byte <= 0x7F) {
      ++i;
      continue;
    }
    int needed;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      needed = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      needed = 2;
      if (byte == 0xE0) lower = 0xA0;
      if (byte == 0xED) upper = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      needed = 3;
      if (byte == 0xF0) lower = 0x90;
      if (byte == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    if (n - i - 1 < static_cast<std::size_t>(needed)) return false;
    for (int k = 1; k <= needed; ++k) {
      const unsigned next = static_cast<unsigned char>(bytes[i + k]);
      if (next < lower || next > upper) return false;
      lower = 0x80;
      upper = 0xBF;
    }
    i += needed + 1;
  }
  return true;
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
    if (byte == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
        detail::is_ascii_hex_digit(input[i + 2])) {
      output.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 +
                                         detail::hex_value(input[i + 2])));
      i += 2;
    } else {
      output.push_back(byte);
    }
  }
  return output;
}

}  // namespace url
