#pragma once
// ASCII case folding, for protocol text (schemes, hosts) where only A-Z fold.

namespace base {

[[nodiscard]] constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

}  // namespace base
