#pragma once
// What of a page's notification reaches the desktop: a title of one line and a body of sane
// length, both cut between characters. No GTK here.

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::gtk {

inline constexpr std::size_t kNotificationTitleCharacters = 256;
inline constexpr std::size_t kNotificationBodyCharacters = 4096;

// The title without control characters (C0, DEL, C1) or line and paragraph separators, at most
// 256 characters. Invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string notification_title(std::string_view title);

// The body at most 4,096 characters, its line breaks kept. Invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string notification_body(std::string_view body);

}  // namespace shell::gtk
