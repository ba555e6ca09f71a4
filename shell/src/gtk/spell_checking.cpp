// Waits for a web view's first finished load, then scans the Hunspell folders, matches what it
// finds with the user's locale names and hands the result to the view's web context. The load
// handler removes itself before that work, so each connection does it once. The setting belongs to
// the context, so other views sharing it are affected too. The log domain has to be defined before
// GLib's headers come in, as g_debug picks it up from there.
#define G_LOG_DOMAIN "vantrel"

#include "gtk/spell_checking.h"

#include <set>
#include <string>
#include <vector>

#include "gtk/gobject_ptr.h"
#include "gtk/spell_languages.h"

namespace shell::gtk {
namespace {

// Where the spell checker's Hunspell provider looks: the user's own folder, then the system's.
std::vector<std::string> dictionary_folders() {
  std::vector<std::string> folders;
  GCharPtr own(g_build_filename(g_get_user_config_dir(), "enchant", "hunspell", nullptr));
  folders.emplace_back(own.get());
  for (const char* const* data = g_get_system_data_dirs(); *data != nullptr; ++data) {
    GCharPtr folder(g_build_filename(*data, "hunspell", nullptr));
    folders.emplace_back(folder.get());
  }
  folders.emplace_back("/usr/share/hunspell");
  return folders;
}

// "en_US" for every en_US.dic that has its en_US.aff beside it.
std::vector<std::string> installed_dictionaries() {
  // A set, since the same dictionary may lie in several of the folders, or a folder may be listed
  // twice.
  std::set<std::string> names;
  for (const std::string& folder : dictionary_folders()) {
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    // A folder that does not exist is normal here and just adds no names.
    if (dir == nullptr) continue;
    while (const char* entry = g_dir_read_name(dir)) {
      const std::string file = entry;
      // The length test drops a file called just ".dic", which would leave an empty name;
      // "en_US.dic" has 9 characters and keeps the first 5.
      if (file.size() <= 4 || !g_str_has_suffix(entry, ".dic")) continue;
      const std::string name = file.substr(0, file.size() - 4);
      GCharPtr affixes(g_build_filename(folder.c_str(), (name + ".aff").c_str(), nullptr));
      if (g_file_test(affixes.get(), G_FILE_TEST_IS_REGULAR)) names.insert(name);
    }
    g_dir_close(dir);
  }
  return {names.begin(), names.end()};
}

void turn_on(WebKitWebView* web_view) {
  std::vector<std::string> language_names;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name)
    language_names.emplace_back(*name);
  const std::vector<std::string> languages =
      spell_checking_languages(language_names, installed_dictionaries());
  if (languages.empty()) {
    g_debug("spell checking off: no dictionary for the user's languages");
    return;
  }
  // These pointers lead into the strings of `languages`, which must stay alive and unchanged until
  // WebKit has been given the list.
  std::vector<const char*> list;
  std::string shown;
  for (const std::string& language : languages) {
    list.push_back(language.c_str());
    shown += (shown.empty() ? "" : " ") + language;
  }
  // WebKit takes no count: the null entry ends the list.
  list.push_back(nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(web_view);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  g_debug("spell checking in %s", shown.c_str());
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
  // The signal also comes for the earlier stages of a load; those leave the handler connected.
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Function and data must both match those given at connection, hence the null data here as well.
  g_signal_handlers_disconnect_by_func(web_view, reinterpret_cast<gpointer>(&on_load_changed),
                                       nullptr);
  turn_on(web_view);
}

}  // namespace

void check_spelling_in_user_languages(WebKitWebView* web_view) {
  g_signal_connect(web_view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
}

}  // namespace shell::gtk
