#include "gtk/desktop_services/private_data.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace shell::gtk {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Deeper than any tree WebKit makes; a bound keeps a hostile tree from exhausting descriptors.
constexpr int kMaxDepth = 32;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

[[nodiscard]] Error failure(const std::string& what) {
  return Error{what + ": " + std::strerror(errno)};
}

// Tightens the folder open as `fd` (ours) and everything in it; takes the descriptor. Returns
// how many of the user's own entries stayed as they were.
[[nodiscard]] unsigned tighten_tree(int fd, int depth) {
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return 1;
  }
  unsigned left = 0;
  const uid_t me = geteuid();
  while (dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (info.st_uid != me) continue;
    if (S_ISDIR(info.st_mode)) {
      const int child = depth >= kMaxDepth
                            ? -1
                            : openat(dirfd(dir.get()), entry->d_name,
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || fchmod(child, kFolderMode) != 0) {
        if (child >= 0) ::close(child);
        ++left;
        continue;
      }
      left += tighten_tree(child, depth + 1);
    } else if (S_ISREG(info.st_mode) && (info.st_mode & 07777) != kFileMode) {
      // O_NOFOLLOW: the name checked above may have become a link since.
      const int file = openat(dirfd(dir.get()), entry->d_name,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat opened {};
      const bool fixed = file >= 0 && fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) &&
                         opened.st_uid == me && fchmod(file, kFileMode) == 0;
      if (file >= 0) ::close(file);
      if (!fixed) ++left;
    }
  }
  return left;
}

}  // namespace

Result<> make_private_folder(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return Error{"not an absolute path: " + folder};
  // The folders above: made as any program's would be; only the last one is ours alone.
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    const std::string above = folder.substr(0, slash);
    if (mkdir(above.c_str(), 0755) != 0 && errno != EEXIST) return failure(above);
  }
  bool made = mkdir(folder.c_str(), kFolderMode) == 0;
  if (!made && errno != EEXIST) return failure(folder);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failure(folder);  // a link (ELOOP) or not a folder
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_uid != geteuid()) {
    ::close(fd);
    return Error{folder + ": not the user's own folder"};
  }
  const bool open_to_others = (info.st_mode & 0077) != 0;
  if (fchmod(fd, kFolderMode) != 0) {
    Error error = failure(folder);
    ::close(fd);
    return error;
  }
  if (made || !open_to_others) {
    ::close(fd);
    return Ok{};
  }
  if (const unsigned left = tighten_tree(fd, 0); left > 0)  // takes fd
    return Error{folder + ": " + std::to_string(left) + " entries could not be made private"};
  return Ok{};
}

}  // namespace shell::gtk
