/*
 * Picks dictionaries in one pass over the user's locale names, in the order given. Each name loses
 * its codeset and is first tried as an exact dictionary name; only a bare language goes on to
 * regional dictionaries. It works on plain strings and keeps no state between calls.
 */
#include "gtk/page/spell_languages.h"

#include <algorithm>
#include <string_view>

namespace shell::gtk {
namespace {

// "de_AT.UTF-8@euro" -> "de_AT"
std::string_view without_codeset(std::string_view name) {
  // find gives npos, the largest value, for a missing mark, so min takes the earlier mark and a
  // name with neither stays whole.
  return name.substr(0, std::min(name.find('.'), name.find('@')));
}

std::string_view language_of(std::string_view name) {
  return name.substr(0, name.find('_'));
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::vector<std::string> spell_checking_languages(std::span<const std::string> language_names,
                                                  std::span<const std::string> dictionaries) {
  std::vector<std::string> sorted(dictionaries.begin(), dictionaries.end());
  // Makes the fallback to the first by name independent of the order the caller lists the files
  // in.
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> chosen;
  auto choose = [&](const std::string& dictionary) {
    // "de_AT.UTF-8" and "de_AT" both come down to de_AT, which must be listed once.
    if (std::find(chosen.begin(), chosen.end(), dictionary) == chosen.end())
      chosen.push_back(dictionary);
  };
  for (const std::string& full_name : language_names) {
    const std::string_view name = without_codeset(full_name);
    if (name.empty() || name == "C" || name == "POSIX") continue;
    if (auto exact = std::find(sorted.begin(), sorted.end(), name); exact != sorted.end()) {
      choose(*exact);
      continue;
    }
    if (name.find('_') != std::string_view::npos) continue;  // a region we have no words for
    // With de_AT chosen, a later "de" adds nothing, even if de_DE is installed.
    const bool have_language = std::any_of(chosen.begin(), chosen.end(),
                                           [&](const auto& c) { return language_of(c) == name; });
    if (have_language) continue;
    std::vector<std::string> of_language;
    for (const std::string& dictionary : sorted)
      if (language_of(dictionary) == name && dictionary.size() > name.size())
        of_language.push_back(dictionary);
    if (of_language.empty()) continue;
    // "de" gives de_DE; "en" gives en_EN, so with only en_AU and en_US installed en_AU is taken.
    const std::string own_country = std::string(name) + "_" + upper(name);
    auto preferred = std::find(of_language.begin(), of_language.end(), own_country);
    choose(preferred != of_language.end() ? *preferred : of_language.front());
  }
  return chosen;
}

}  // namespace shell::gtk
