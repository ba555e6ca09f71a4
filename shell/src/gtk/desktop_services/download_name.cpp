#include "gtk/desktop_services/download_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"

namespace shell::gtk {
namespace {

// A file-system name holds 255 bytes; the rest is room for " (9999)".
constexpr std::size_t kMaxNameBytes = 240;
constexpr unsigned kMaxAlternatives = 9999;
// Second parts that make a compound extension: "archive.tar.gz" numbers as "archive (1).tar.gz".
constexpr std::string_view kCompoundInner = ".tar";

[[nodiscard]] bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Where the extension starts, or npos. A dot at the very start (a dotfile) is no extension.
[[nodiscard]] std::size_t extension_start(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return std::string_view::npos;
  std::string_view stem = name.substr(0, dot);
  if (stem.size() > kCompoundInner.size() && stem.ends_with(kCompoundInner) &&
      name.size() - dot <= 5)  // ".gz", ".bz2", ".zst": short compressor suffixes only
    return dot - kCompoundInner.size();
  return dot;
}

// Cuts `text` to at most `bytes`, never inside a UTF-8 sequence.
[[nodiscard]] std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
  // Only the last part of a path, whichever separator the sender used.
  if (std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  std::string name;
  name.reserve(suggested.size());
  for (char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    name += (byte < 0x20 || byte == 0x7F) ? '_' : c;
  }
  // No hidden files, no "." or "..", no names that start or end blank.
  std::size_t first = 0;
  while (first < name.size() && (name[first] == '.' || is_blank(name[first])))
    ++first;
  std::size_t last = name.size();
  while (last > first && is_blank(name[last - 1]))
    --last;
  name = name.substr(first, last - first);
  if (name.empty()) return "download";
  if (name.size() > kMaxNameBytes) {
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

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::size_t ext = extension_start(name);
  const std::string_view stem = ext == std::string_view::npos ? name : name.substr(0, ext);
  const std::string_view extension =
      ext == std::string_view::npos ? std::string_view() : name.substr(ext);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::optional<std::string> unique_download_name(
    std::string_view suggested, const std::function<bool(const std::string&)>& taken) {
  const std::string name = sanitize_download_name(suggested);
  for (unsigned n = 0; n <= kMaxAlternatives; ++n) {
    std::string candidate = numbered_name(name, n);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<std::string> claim_download_file(const std::string& folder, std::string_view suggested) {
  const base::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return Error{folder + ": " + std::strerror(errno)};
  int failure = 0;
  base::UniqueFd file;
  auto name = unique_download_name(suggested, [&](const std::string& candidate) {
    file = base::UniqueFd(::openat(directory.get(), candidate.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (file.get() >= 0) return false;  // ours now
    if (errno == EEXIST) return true;
    failure = errno;  // the folder refuses every name alike: stop here
    return false;
  });
  if (!name) return Error{"no free name for " + std::string(suggested) + " in " + folder};
  if (file.get() < 0) return Error{folder + "/" + *name + ": " + std::strerror(failure)};
  return folder + "/" + *name;
}

}  // namespace shell::gtk
