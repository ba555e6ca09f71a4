#pragma once
// Where a download goes: a safe file name from what the server or page suggested, and a name in
// the download folder that no existing file has. No GTK here; the claim is plain POSIX.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace shell::gtk {

// The suggestion as a plain file name: its last path part, without leading dots or blanks,
// control characters replaced, at most a file-system name's length; "download" when nothing is
// left.
[[nodiscard]] std::string sanitize_download_name(std::string_view suggested);

// `name` itself for 0, otherwise "stem (n).ext"; a compound extension such as ".tar.gz" stays
// whole, and a name without one gets the number at its end.
[[nodiscard]] std::string numbered_name(std::string_view name, unsigned n);

// The first of the sanitised name, "name (1).ext", "name (2).ext", ... that `taken` does not
// report as taken; none after 9999 alternatives.
[[nodiscard]] std::optional<std::string> unique_download_name(
    std::string_view suggested, const std::function<bool(const std::string&)>& taken);

// Creates the chosen file empty, exclusively (O_CREAT|O_EXCL), so that no existing file is
// touched and two downloads at once cannot end up with the same name. Returns its full path.
[[nodiscard]] Result<std::string> claim_download_file(const std::string& folder,
                                                      std::string_view suggested);

}  // namespace shell::gtk
