/*
 * Picks the first usable activation token from the environment and clears the variables it may
 * arrive in.
 */
#include "core/launch_token.h"

#include <cstdlib>

#include "base/utf8.h"

namespace shell::detail {

bool is_activation_token(std::string_view text) {
  constexpr std::size_t longest = 1024;
  if (text.empty() || text.size() > longest || !base::utf8::is_valid(text)) return false;
  for (const char byte : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters: 0xC3 would be -61, below 0x20.
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::optional<std::string> take_launch_token() {
  std::optional<std::string> token;
  for (const char* name : launch_token_variables) {
    const char* value = std::getenv(name);
    if (!token && value != nullptr && is_activation_token(value)) token = std::string(value);
    ::unsetenv(name);
  }
  return token;
}

}  // namespace shell::detail
