/*
 * Checks which spell-checking dictionaries are picked for the user's locale names. An exact region
 * wins, a language without its region falls back to a single dictionary, and names like C or POSIX
 * give nothing.
 */
#include "gtk/page/spell_languages.h"

#include <gtest/gtest.h>

namespace shell::gtk {
namespace {

using Names = std::vector<std::string>;

TEST(SpellLanguages, TheUsersLanguagesMappedToTheDictionariesThereAre) {
  // en_US stands before en_GB here, yet a bare "en" must give en_GB: the fallback goes by name and
  // not by list position. de_DE still beats de_CH, because its region repeats the language.
  const Names installed = {"en_US", "en_GB", "de_DE", "de_CH", "fr_FR", "fr_CA", "pt_BR", "nl"};
  struct Case {
    const char* what;
    Names language_names;  // as g_get_language_names gives them for LANGUAGE / LANG
    Names expected;
  };
  const Case cases[] = {
      {"exact", {"en_GB.UTF-8", "en_GB", "en.UTF-8", "en", "C"}, {"en_GB"}},
      {"a region without a dictionary falls back to the language",
       {"en_IE.UTF-8", "en_IE", "en.UTF-8", "en", "C"},
       {"en_GB"}},
      {"the country-named one for a bare language", {"de", "C"}, {"de_DE"}},
      {"else the first by name", {"pt", "C"}, {"pt_BR"}},
      {"a bare dictionary", {"nl_BE", "nl", "C"}, {"nl"}},
      {"several, in the user's order",
       {"fr_CA.UTF-8", "fr_CA", "fr", "de_CH", "de", "en", "C"},
       {"fr_CA", "de_CH", "en_GB"}},
      {"a modifier", {"de_DE@euro", "de_DE", "de@euro", "de", "C"}, {"de_DE"}},
      {"no dictionary for the language", {"ja_JP.UTF-8", "ja_JP", "ja", "C"}, {}},
      {"the C locale", {"C"}, {}},
      {"POSIX and empty names", {"POSIX", "", "C"}, {}},
  };
  // In the case with several languages, fr_CA matches exactly and the bare "fr" after it adds no
  // second French dictionary; "de" after de_CH likewise, and "en" then falls back to en_GB.
  for (const Case& c : cases)
    EXPECT_EQ(spell_checking_languages(c.language_names, installed), c.expected) << c.what;
}

TEST(SpellLanguages, NoDictionariesNoLanguages) {
  EXPECT_EQ(spell_checking_languages(Names{"en_US.UTF-8", "en_US", "en", "C"}, Names{}), Names{});
}

}  // namespace
}  // namespace shell::gtk
