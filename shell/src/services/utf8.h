#pragma once
// UTF-8 checks for text that arrives from outside the process (argv, the working directory,
// bytes read from a socket).

#include <string>
#include <string_view>

namespace shell::detail {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subsequence becomes one U+FFFD, as a UTF-8 decoder with replacement
// reads it; valid sequences are copied unchanged.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace shell::detail
