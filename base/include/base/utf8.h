#pragma once
// The one UTF-8 decoder: the Encoding Standard's, with replacement. Used for URLs and for text that
// arrives from outside the process (argv, the working directory, bytes read from a socket).

#include <string>
#include <string_view>

namespace base::utf8 {

// Well-formed UTF-8: decoding would leave the bytes unchanged. Zero bytes are valid text.
[[nodiscard]] bool is_valid(std::string_view bytes);

// Appends `bytes` as decoded and re-encoded: valid sequences unchanged, each maximal invalid
// subsequence as one U+FFFD.
void append_replacing_invalid(std::string_view bytes, std::string& out);
[[nodiscard]] std::string replacing_invalid(std::string_view bytes);

}  // namespace base::utf8
