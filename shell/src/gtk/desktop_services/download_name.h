#pragma once
// Where a download goes: a safe file name from what the server or page suggested, a folder of
// its own to be written in, and a name in the download folder that no existing file has. No GTK
// here; the file work is plain POSIX, relative to folders held open.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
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

// A folder of the download's own inside the download folder (a new hidden name, 0700), where
// the download is written under its plain name and from which the finished file is moved into
// place. Nothing in the download folder is opened, followed or replaced on the way: the folder
// name is new (mkdir fails on any existing name, links included), and the move never replaces.
// Whatever is still inside when it goes (a cut or cancelled download) goes with it.
class WorkingFolder {
 public:
  [[nodiscard]] static Result<WorkingFolder> make(const std::string& folder,
                                                  std::string_view suggested);
  WorkingFolder(WorkingFolder&& other) noexcept;
  WorkingFolder& operator=(WorkingFolder&& other) noexcept;
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  ~WorkingFolder();

  // Where the download writes: the working folder and the sanitised name.
  [[nodiscard]] const std::string& file_path() const { return file_path_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& destination_folder() const { return folder_; }

  // Moves the written file into the download folder under the first of "name", "name (1)", ...
  // that is free, with `mode`, and removes the working folder. Returns the final path.
  [[nodiscard]] Result<std::string> move_into_place(mode_t mode);
  // Removes the working folder and whatever is in it.
  void remove();

 private:
  WorkingFolder() = default;

  base::UniqueFd folder_fd_;   // the download folder
  base::UniqueFd working_fd_;  // the working folder inside it
  std::string folder_;
  std::string working_name_;
  std::string name_;
  std::string file_path_;
};

}  // namespace shell::gtk
