#include "gtk/page/print_name.h"

namespace shell::gtk {

std::string print_file_name(std::string_view title, std::string_view fallback,
                            std::size_t max_bytes) {
  std::string out;
  bool space = false;
  for (const char c : title) {
    const auto byte = static_cast<unsigned char>(c);
    // Controls and separators become one space; "/" would name a folder, and the rest are
    // what other systems' file managers refuse.
    const bool blank = byte < 0x20 || byte == 0x7f || c == ' ' || c == '/' || c == '\\' ||
                       c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
                       c == '|';
    if (blank) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  // A leading dot would hide the file.
  std::size_t first = out.find_first_not_of(". ");
  out.erase(0, first == std::string::npos ? out.size() : first);
  if (out.size() > max_bytes) {
    std::size_t cut = max_bytes;
    // Back to the start of a UTF-8 sequence, so that no character is cut in half.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
      --cut;
    out.resize(cut);
    while (!out.empty() && out.back() == ' ')
      out.pop_back();
  }
  if (out.empty()) return std::string(fallback);
  return out;
}

}  // namespace shell::gtk
