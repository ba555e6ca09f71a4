/*
 * Shows the shortcuts window and the About dialog, at most one of each per parent. The open
 * dialog's pointer is kept in the parent's object data. A show call looks there first and presents
 * what it finds; otherwise it builds the dialog, registers it with keep_dialog and presents it.
 * The dialog's "destroy" signal clears the pointer again.
 */
#include "gtk/window/shortcuts_window.h"

#include "gtk/gobject_ptr.h"
#include "gtk/window/shortcuts_ui.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

constexpr const char* kShortcutsKey = "shell-shortcuts-window";
constexpr const char* kAboutKey = "shell-about-dialog";

// An open dialog of `parent` under `key`. Each dialog goes with its parent, so the parent is
// still there when the dialog's destroy handler forgets it.
GtkWindow* open_dialog(GtkWindow* parent, const char* key) {
  return static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(parent), key));
}

// The key is a template argument, given as the address of its constant, so each dialog has a
// handler of its own and the signal's one data pointer is free to carry the parent.
template <const char* const* Key>
void forget_dialog(GtkWidget*, gpointer parent) {
  g_object_set_data(G_OBJECT(parent), *Key, nullptr);
}

template <const char* const* Key>
void keep_dialog(GtkWindow* parent, GtkWindow* dialog) {
  gtk_window_set_transient_for(dialog, parent);
  gtk_window_set_destroy_with_parent(dialog, TRUE);
  // A bare pointer without a reference. Were it not cleared on "destroy", the next show call would
  // present a freed window.
  g_object_set_data(G_OBJECT(parent), *Key, dialog);
  g_signal_connect(dialog, "destroy", G_CALLBACK(&forget_dialog<Key>), parent);
}

}  // namespace

void show_shortcuts_window(GtkWindow* parent, const std::vector<WindowKey>& keys) {
  if (GtkWindow* open = open_dialog(parent, kShortcutsKey)) {
    gtk_window_present(open);
    return;
  }
  const std::string ui = shortcuts_ui(keys, "Keyboard Shortcuts");
  // The builder's reference goes at the end of this function. The window outlives it because GTK
  // itself holds a toplevel until it is destroyed.
  auto builder = adopt(gtk_builder_new());
  GError* raw = nullptr;
  if (!gtk_builder_add_from_string(builder.get(), ui.c_str(), static_cast<gssize>(ui.size()),
                                   &raw)) {
    GErrorPtr error(raw);
    log::debug(std::string("shortcuts window not made: ") + (error ? error->message : ""));
    return;
  }
  // The id must match the one shortcuts_ui writes.
  auto* window = GTK_WINDOW(gtk_builder_get_object(builder.get(), "shortcuts"));
  keep_dialog<&kShortcutsKey>(parent, window);
  gtk_window_present(window);
  log::debug("shortcuts window: shown");
}

void show_about_dialog(GtkWindow* parent, const Identity& identity, GdkPaintable* logo) {
  if (GtkWindow* open = open_dialog(parent, kAboutKey)) {
    gtk_window_present(open);
    return;
  }
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, identity.product_name.c_str());
  if (!identity.version_text.empty())
    gtk_about_dialog_set_version(about, identity.version_text.c_str());
  // Our own icon, or none: a themed name would send GTK looking through the icon theme.
  if (logo != nullptr) gtk_about_dialog_set_logo(about, logo);
  // The joined title is a temporary that lives to the end of this statement, which is enough since
  // GTK copies it.
  gtk_window_set_title(GTK_WINDOW(dialog), ("About " + identity.product_name).c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  keep_dialog<&kAboutKey>(parent, GTK_WINDOW(dialog));
  gtk_window_present(GTK_WINDOW(dialog));
  log::debug("about dialog: shown");
}

}  // namespace shell::gtk
