#pragma once
// What the program keeps for its user (web data, caches) is the user's alone: folders 0700 and
// files 0600, whatever the umask. Plain POSIX, no GTK; nothing here follows a link.

#include <string>

#include "shell/error.h"

namespace shell::gtk {

// Makes `folder` (and missing folders above it, with the umask's mode) and gives `folder`
// itself 0700. An existing folder of an earlier run that others could enter is tightened whole:
// each folder in it 0700, each file 0600, where they are the user's own. A folder that is 0700
// already is left as it is (nothing in it is in others' reach), so a start costs one stat. A link
// where the folder should be, or another user's folder, is an error and left untouched.
[[nodiscard]] Result<> make_private_folder(const std::string& folder);

}  // namespace shell::gtk
