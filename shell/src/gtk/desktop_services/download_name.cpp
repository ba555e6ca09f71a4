/*
 * Chooses file names for downloads and keeps an unfinished one in a hidden folder beside its
 * destination. WorkingFolder::make sanitizes the name and creates the folder, the download is
 * written to file_path_, and move_into_place gives it the first free name. The folder belongs to
 * one object at a time: moving hands it over, and remove, which the destructor also calls, deletes
 * what is left. File operations go through open directory descriptors rather than paths.
 */
#include "gtk/desktop_services/download_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "base/unique_fd.h"

namespace shell::gtk {
namespace {

// A file-system name holds 255 bytes; the rest is room for " (9999)".
constexpr std::size_t kMaxNameBytes = 240;
// Counting the plain name as number 0, up to 10000 names are tried.
constexpr unsigned kMaxAlternatives = 9999;
// Second parts that make a compound extension: "archive.tar.gz" numbers as "archive (1).tar.gz".
constexpr std::string_view kCompoundInner = ".tar";

[[nodiscard]] bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Where the extension starts, or npos. A dot at the very start (a dotfile) is no extension.
[[nodiscard]] std::size_t extension_start(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A dot at the very end starts no extension either.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return std::string_view::npos;
  std::string_view stem = name.substr(0, dot);
  // In "archive.tar.gz" the last dot is at 11 and the stem ends in ".tar", so the extension starts
  // at 7. The stem must be longer than ".tar", or nothing would be left to number.
  if (stem.size() > kCompoundInner.size() && stem.ends_with(kCompoundInner) &&
      name.size() - dot <= 5)  // ".gz", ".bz2", ".zst": short compressor suffixes only
    return dot - kCompoundInner.size();
  return dot;
}

// Cuts `text` to at most `bytes`, never inside a UTF-8 sequence.
[[nodiscard]] std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  // Steps back while the first byte cut off is a continuation byte. With "é" in bytes 1 and 2 and
  // a limit of 2, the end moves to 1 and the whole letter goes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

}  // namespace

// Returns a name that is never empty, holds no slash or backslash and is at most 240 bytes long.
std::string sanitize_download_name(std::string_view suggested) {
  // Only the last part of a path, whichever separator the sender used.
  if (std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  std::string name;
  name.reserve(suggested.size());
  for (char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 letters whole.
    name += (byte < 0x20 || byte == 0x7F) ? '_' : c;
  }
  // No hidden files, no "." or "..", no names that start or end blank.
  std::size_t first = 0;
  // Dots and blanks are stripped in any mixture: " ..report.pdf" becomes "report.pdf".
  while (first < name.size() && (name[first] == '.' || is_blank(name[first])))
    ++first;
  std::size_t last = name.size();
  while (last > first && is_blank(name[last - 1]))
    --last;
  name = name.substr(first, last - first);
  if (name.empty()) return "download";
  if (name.size() > kMaxNameBytes) {
    // An extension of more than 32 bytes counts as part of the stem and may be cut. Otherwise the
    // stem alone shrinks: a long name ending in ".pdf" keeps up to 236 bytes before it.
    std::size_t ext = extension_start(name);
    std::string_view extension = ext == std::string::npos || name.size() - ext > 32
                                     ? std::string_view()
                                     : std::string_view(name).substr(ext);
    std::string_view stem =
        cut_utf8(std::string_view(name).substr(0, name.size() - extension.size()),
                 kMaxNameBytes - extension.size());
    name = std::string(stem) + std::string(extension);
  }
  return name;
}

// Puts the number before the extension: "report.pdf" with 2 gives "report (2).pdf", and 0 leaves
// the name as it is.
std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::size_t ext = extension_start(name);
  const std::string_view stem = ext == std::string_view::npos ? name : name.substr(0, ext);
  const std::string_view extension =
      ext == std::string_view::npos ? std::string_view() : name.substr(ext);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

// Returns the first candidate for which taken says false. The callback may act on the name as well
// as test it, as move_into_place does.
std::optional<std::string> unique_download_name(
    std::string_view suggested, const std::function<bool(const std::string&)>& taken) {
  const std::string name = sanitize_download_name(suggested);
  for (unsigned n = 0; n <= kMaxAlternatives; ++n) {
    std::string candidate = numbered_name(name, n);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<WorkingFolder> WorkingFolder::make(const std::string& folder, std::string_view suggested) {
  WorkingFolder made;
  made.folder_ = folder;
  made.name_ = sanitize_download_name(suggested);
  // Later steps work relative to this descriptor, so they stay in the same directory even if its
  // path is renamed.
  made.folder_fd_ = base::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (made.folder_fd_.get() < 0) return Error{folder + ": " + std::strerror(errno)};
  // A hidden name no one has: mkdirat fails on any existing name, a planted link included.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", random());
    std::string candidate = ".download-" + std::string(suffix);
    if (::mkdirat(made.folder_fd_.get(), candidate.c_str(), 0700) == 0) {
      // Set only after mkdirat has succeeded, so remove never deletes a folder that someone else
      // made.
      made.working_name_ = std::move(candidate);
      break;
    }
    if (errno != EEXIST) return Error{folder + ": " + std::strerror(errno)};
  }
  if (made.working_name_.empty()) return Error{"no free working folder in " + folder};
  made.working_fd_ = base::UniqueFd(::openat(made.folder_fd_.get(), made.working_name_.c_str(),
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The umask can take bits away from mkdirat's mode; fchmod sets exactly 0700.
  if (made.working_fd_.get() < 0 || ::fchmod(made.working_fd_.get(), 0700) != 0) {
    // Built before remove, which clears working_name_ and can change errno.
    Error error{folder + "/" + made.working_name_ + ": " + std::strerror(errno)};
    made.remove();
    return error;
  }
  made.file_path_ = folder + "/" + made.working_name_ + "/" + made.name_;
  return made;
}

WorkingFolder::WorkingFolder(WorkingFolder&& other) noexcept
    : folder_fd_(std::move(other.folder_fd_)),
      working_fd_(std::move(other.working_fd_)),
      folder_(std::move(other.folder_)),
      working_name_(std::exchange(other.working_name_, {})),
      name_(std::move(other.name_)),
      file_path_(std::move(other.file_path_)) {}

WorkingFolder& WorkingFolder::operator=(WorkingFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far has to go while its descriptors and name are still here.
    remove();
    folder_fd_ = std::move(other.folder_fd_);
    working_fd_ = std::move(other.working_fd_);
    folder_ = std::move(other.folder_);
    working_name_ = std::exchange(other.working_name_, {});
    name_ = std::move(other.name_);
    file_path_ = std::move(other.file_path_);
  }
  return *this;
}

WorkingFolder::~WorkingFolder() {
  remove();
}

// Can be called again without effect: closed descriptors and an empty name skip their parts.
void WorkingFolder::remove() {
  if (working_fd_.get() >= 0) {
    // Only this program writes in here (0700): what is inside is the download's.
    if (DIR* dir = ::fdopendir(::dup(working_fd_.get()))) {
      // Reads through a duplicate descriptor, since closedir closes its own and unlinkat still
      // needs working_fd_.
      while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") ::unlinkat(working_fd_.get(), entry->d_name, 0);
      }
      ::closedir(dir);
    }
    working_fd_ = base::UniqueFd();
  }
  if (folder_fd_.get() >= 0) {
    // Follows the emptying above, because AT_REMOVEDIR removes only an empty directory.
    if (!working_name_.empty()) ::unlinkat(folder_fd_.get(), working_name_.c_str(), AT_REMOVEDIR);
    folder_fd_ = base::UniqueFd();
  }
  working_name_.clear();
}

// Sets the mode first, so the file never appears in the destination with other permissions. On an
// error the working folder stays until remove runs or the object goes.
Result<std::string> WorkingFolder::move_into_place(mode_t mode) {
  if (working_fd_.get() < 0) return Error{"the download's working folder is gone"};
  {
    const base::UniqueFd file(
        ::openat(working_fd_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return Error{name_ + ": " + std::strerror(errno)};
    if (::fchmod(file.get(), mode) != 0) return Error{name_ + ": " + std::strerror(errno)};
  }
  int failure = 0;
  // The callback tries the move itself instead of looking first, so no other program can take the
  // name in between. True means the name exists and the next is tried; false ends the search,
  // either in place or with failure set.
  auto placed = unique_download_name(name_, [&](const std::string& candidate) {
    if (::renameat2(working_fd_.get(), name_.c_str(), folder_fd_.get(), candidate.c_str(),
                    RENAME_NOREPLACE) == 0)
      return false;  // in place
    if (errno == EEXIST) return true;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the flag: a hard link fails on an existing name just the same.
      if (::linkat(working_fd_.get(), name_.c_str(), folder_fd_.get(), candidate.c_str(), 0) == 0) {
        ::unlinkat(working_fd_.get(), name_.c_str(), 0);
        return false;
      }
      if (errno == EEXIST) return true;
    }
    failure = errno;
    return false;
  });
  if (!placed) return Error{"no free name for " + name_ + " in " + folder_};
  // The search also stops on a real error, so having a name in placed does not by itself mean
  // success.
  if (failure != 0) return Error{folder_ + "/" + *placed + ": " + std::strerror(failure)};
  std::string path = folder_ + "/" + *placed;
  remove();
  return path;
}

}  // namespace shell::gtk
