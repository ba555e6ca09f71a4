/*
 * Puts off spell checking until the user first presses a key in the web view, so that a page
 * without typing never pays for the folder scan. A one-time key controller queues an idle
 * callback, which matches the user's languages with the dictionaries found on disk and switches
 * checking on in the web view's context.
 */
#include "gtk/page/spell_checking.h"

#include <set>
#include <string>
#include <vector>

#include "gtk/gobject_ptr.h"
#include "gtk/page/spell_languages.h"
#include "shell/log.h"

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
  // This folder may already be among the system data directories; scanning it twice does no harm,
  // as the names are gathered in a set.
  folders.emplace_back("/usr/share/hunspell");
  return folders;
}

// "en_US" for every en_US.dic that has its en_US.aff beside it.
std::vector<std::string> installed_dictionaries() {
  std::set<std::string> names;
  for (const std::string& folder : dictionary_folders()) {
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    // A folder that is missing or unreadable is passed over.
    if (dir == nullptr) continue;
    while (const char* entry = g_dir_read_name(dir)) {
      const std::string file = entry;
      // The length check drops a file called just .dic, whose name would be empty.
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
  const gint64 started = g_get_monotonic_time();
  std::vector<std::string> language_names;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name)
    language_names.emplace_back(*name);
  const std::vector<std::string> languages =
      spell_checking_languages(language_names, installed_dictionaries());
  if (languages.empty()) {
    log::debug("spell checking off: no dictionary for the user's languages");
    return;
  }
  // Borrowed pointers into languages, which must stay unchanged until the call below; WebKit
  // expects the list to end in a null.
  std::vector<const char*> list;
  std::string shown;
  for (const std::string& language : languages) {
    list.push_back(language.c_str());
    shown += (shown.empty() ? "" : " ") + language;
  }
  list.push_back(nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(web_view);
  // These settings belong to the context, so they reach every web view that shares it.
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  // Adding 500 rounds microseconds to the nearest millisecond: 1499 shows as 1 and 1500 as 2.
  log::debug("spell checking in " + shown + " (" +
             std::to_string((g_get_monotonic_time() - started + 500) / 1000) + " ms)");
}

gboolean turn_on_when_idle(gpointer data) {
  // Takes over the reference added in on_first_key, which keeps the web view alive until this
  // runs.
  auto web_view = adopt(static_cast<WebKitWebView*>(data));
  turn_on(web_view.get());
  return G_SOURCE_REMOVE;
}

// The first key the web view gets: the user may be about to type. The key goes first; the
// dictionaries are read right after it.
gboolean on_first_key(GtkEventControllerKey* controller, guint, guint, GdkModifierType, gpointer) {
  GtkWidget* web_view = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  g_idle_add(&turn_on_when_idle, g_object_ref(web_view));
  // Removing the controller makes this happen once per web view; FALSE then lets the key travel
  // on.
  gtk_widget_remove_controller(web_view, GTK_EVENT_CONTROLLER(controller));
  return FALSE;
}

}  // namespace

void check_spelling_in_user_languages(WebKitWebView* web_view) {
  GtkEventController* keys = gtk_event_controller_key_new();
  // In the capture phase the controller sees the key before the web view can consume it.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(&on_first_key), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(web_view), keys);
}

}  // namespace shell::gtk
