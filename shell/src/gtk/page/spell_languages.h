#pragma once
// Which spelling dictionaries fit the user's languages. No GTK here.

#include <span>
#include <string>
#include <vector>

namespace shell::gtk {

// `language_names` as GLib lists them, most preferred first ("de_AT.UTF-8", "de_AT", "de", "C");
// `dictionaries` by their file names without extension ("de_AT", "en_US"). The result keeps the
// user's order, one dictionary per language name: the exact one, or for a bare language ("de")
// with no dictionary of its own the country-named one ("de_DE"), else the first by name, unless
// one of that language is chosen already. The C locale asks for none.
[[nodiscard]] std::vector<std::string> spell_checking_languages(
    std::span<const std::string> language_names, std::span<const std::string> dictionaries);

}  // namespace shell::gtk
