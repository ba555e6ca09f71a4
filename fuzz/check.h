/*
 * Reports a failed condition on standard error and aborts, while the validator scans left to
 * right, one sequence per step, and only returns a bool for callers to check.
 */
#pragma once
// What the fuzz targets share: a check that stops the run with the failing input, and an
// independent UTF-8 validator (well-formed sequences per RFC 3629, no surrogates or overlongs).

#include <cstdio>
#include <cstdlib>
#include <string_view>

// The do/while wrapper makes this one statement, so it can stand unbraced between if and else.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace fuzz {

[[nodiscard]] inline bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    // Bounds for the second byte only; later ones take the full 80 to BF. ED A0 80 would decode to
    // U+D800, so ED caps it at 9F.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must precede the reads below: a lone E2 at the end gives 0 + 3 > 1 and is rejected as
    // truncated.
    if (i + length > text.size()) return false;
    if (byte(i + 1) < low || byte(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
    i += length;
  }
  return true;
}

}  // namespace fuzz
