#include "base/utf8.h"

#include <cstdint>

namespace base::utf8 {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the valid sequence at `i`, or 0 with `invalid_length` set to how many bytes the
// decoder consumes before it reports the error (at least 1; the offending byte starts afresh).
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& invalid_length) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  invalid_length = 1;
  if (lead <= 0x7F) return 1;
  std::size_t needed = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;  // no overlong forms
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    if (i + k >= s.size() || byte(i + k) < lower || byte(i + k) > upper) {
      invalid_length = k;
      return 0;
    }
    lower = 0x80, upper = 0xBF;
  }
  return needed + 1;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  std::size_t invalid = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence(bytes, i, invalid);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_replacing_invalid(std::string_view bytes, std::string& out) {
  std::size_t invalid = 0;
  std::size_t run = 0;  // start of the valid bytes not yet copied
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t n = valid_sequence(bytes, i, invalid); n != 0) {
      i += n;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out.append(replacement);
    i += invalid;
    run = i;
  }
  out.append(bytes.substr(run));
}

std::string replacing_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_replacing_invalid(bytes, out);
  return out;
}

}  // namespace base::utf8
