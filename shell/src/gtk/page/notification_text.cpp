/*
 * Shortens notification text to a number of code points without splitting a UTF-8 sequence. Title
 * and body share one cutting loop and differ in their limit and in whether control characters are
 * kept.
 */
#include "gtk/page/notification_text.h"

#include <algorithm>

#include "base/utf8.h"

namespace shell::gtk {
namespace {

// The length in bytes of the UTF-8 sequence that starts with `lead` (the text is valid).
[[nodiscard]] std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Decodes the valid sequence at `at`.
[[nodiscard]] char32_t code_point(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 1) return byte(0);
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 80 A8 gives
  // 2, then 0x80, then 0x2028, the line separator.
  char32_t value = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

[[nodiscard]] bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

enum class Controls { drop, keep };

[[nodiscard]] std::string cut(std::string_view raw, std::size_t characters, Controls controls) {
  // Repaired first: the length and decoding helpers trust the lead byte and do not check bounds.
  const std::string text = base::utf8::replacing_invalid(raw);
  std::string out;
  out.reserve(std::min(text.size(), characters * 4));
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size() && count < characters;) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    if (controls == Controls::keep || !is_control(code_point(text, at, length))) {
      out.append(text, at, length);
      // A dropped control does not count: "a\nb" cut to 2 gives "ab".
      ++count;
    }
    at += length;
  }
  return out;
}

}  // namespace

std::string notification_title(std::string_view title) {
  return cut(title, kNotificationTitleCharacters, Controls::drop);
}

std::string notification_body(std::string_view body) {
  return cut(body, kNotificationBodyCharacters, Controls::keep);
}

}  // namespace shell::gtk
