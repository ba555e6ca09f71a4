#include "gtk/page/page_tools.h"

#include <memory>
#include <string>

#include "gtk/gobject_ptr.h"
#include "gtk/page/print_name.h"
#include "gtk/page/zoom_steps.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Beyond this many, the bar says "more than"; counting every match of a huge page costs time.
constexpr guint kMaxMatches = 1000;
constexpr const char* kToolsKey = "shell-page-tools";

struct PageTools {
  GtkWindow* window = nullptr;  // not owned: the tools live inside it
  GtkWidget* box = nullptr;     // not owned: it owns the tools
  // Held so that they are still there to disconnect from when the box goes.
  GObjectPtr<WebKitWebView> web_view;
  GtkSearchBar* bar = nullptr;  // the find bar, once it is first opened
  GtkSearchEntry* entry = nullptr;
  GObjectPtr<GtkSearchBar> bar_ref;
  GObjectPtr<GtkSearchEntry> entry_ref;
  GtkLabel* matches = nullptr;
  double scrolled = 0;                  // smooth scrolling with Ctrl held, not yet a whole step
  GObjectPtr<GtkEventController> keys;  // on the window; removed when the tools go

  [[nodiscard]] WebKitFindController* finder() const {
    return webkit_web_view_get_find_controller(web_view.get());
  }
};

std::string matches_text(guint count) {
  if (count == 0) return "No matches";
  if (count == 1) return "1 match";
  if (count > kMaxMatches) return "More than " + std::to_string(kMaxMatches) + " matches";
  return std::to_string(count) + " matches";
}

void show_matches(PageTools& tools, const std::string& text) {
  gtk_label_set_text(tools.matches, text.c_str());
  // What the bar shows, never what was searched for.
  log::debug(std::string("find bar: ") + (text.empty() ? "cleared" : text.c_str()));
}

// Find --------------------------------------------------------------------------------------------

void build_find_bar(PageTools& tools);

void open_find_bar(PageTools& tools) {
  if (tools.bar == nullptr) build_find_bar(tools);
  gtk_search_bar_set_search_mode(tools.bar, TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(tools.entry));
  gtk_editable_select_region(GTK_EDITABLE(tools.entry), 0, -1);
}

void on_search_changed(GtkSearchEntry* entry, gpointer data) {
  auto& tools = *static_cast<PageTools*>(data);
  const char* text = gtk_editable_get_text(GTK_EDITABLE(entry));
  gtk_widget_remove_css_class(GTK_WIDGET(entry), "error");
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(tools.finder());
    show_matches(tools, "");
    return;
  }
  webkit_find_controller_search(tools.finder(), text, kFindOptions, kMaxMatches);
  webkit_find_controller_count_matches(tools.finder(), text, kFindOptions, kMaxMatches);
}

void find_next(PageTools& tools) {
  const char* text = gtk_editable_get_text(GTK_EDITABLE(tools.entry));
  if (text != nullptr && *text != '\0') webkit_find_controller_search_next(tools.finder());
}

void find_previous(PageTools& tools) {
  const char* text = gtk_editable_get_text(GTK_EDITABLE(tools.entry));
  if (text != nullptr && *text != '\0') webkit_find_controller_search_previous(tools.finder());
}

void on_next_match(GtkSearchEntry*, gpointer data) {
  find_next(*static_cast<PageTools*>(data));
}

void on_previous_match(GtkSearchEntry*, gpointer data) {
  find_previous(*static_cast<PageTools*>(data));
}

// Shift+Enter goes back; GtkSearchEntry treats every Enter as "activate".
gboolean on_entry_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                      gpointer data) {
  const bool enter =
      keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
  if (!enter) return FALSE;
  auto& tools = *static_cast<PageTools*>(data);
  if (state & GDK_SHIFT_MASK)
    find_previous(tools);
  else
    find_next(tools);
  return TRUE;
}

void on_search_mode(GObject*, GParamSpec*, gpointer data) {
  auto& tools = *static_cast<PageTools*>(data);
  if (gtk_search_bar_get_search_mode(tools.bar)) return;
  // Closed (Escape, or its close button): the highlight goes and the page has the keys again.
  webkit_find_controller_search_finish(tools.finder());
  show_matches(tools, "");
  log::debug("find bar: closed");
  gtk_widget_grab_focus(GTK_WIDGET(tools.web_view.get()));
}

void on_counted_matches(WebKitFindController*, guint count, gpointer data) {
  auto& tools = *static_cast<PageTools*>(data);
  if (!gtk_search_bar_get_search_mode(tools.bar)) return;  // an answer after the bar closed
  show_matches(tools, matches_text(count));
  if (count == 0)
    gtk_widget_add_css_class(GTK_WIDGET(tools.entry), "error");
  else
    gtk_widget_remove_css_class(GTK_WIDGET(tools.entry), "error");
}

// Made on first use: a window whose user never searches never pays for the bar.
void build_find_bar(PageTools& tools) {
  tools.entry = GTK_SEARCH_ENTRY(gtk_search_entry_new());
  tools.entry_ref = retain(tools.entry);
  gtk_widget_set_size_request(GTK_WIDGET(tools.entry), 280, -1);
  g_object_set(tools.entry, "placeholder-text", "Find in page", nullptr);
  tools.matches = GTK_LABEL(gtk_label_new(""));
  gtk_widget_add_css_class(GTK_WIDGET(tools.matches), "dim-label");
  gtk_label_set_width_chars(tools.matches, 12);
  gtk_label_set_xalign(tools.matches, 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_append(GTK_BOX(row), GTK_WIDGET(tools.entry));
  gtk_box_append(GTK_BOX(row), GTK_WIDGET(tools.matches));

  tools.bar = GTK_SEARCH_BAR(gtk_search_bar_new());
  tools.bar_ref = retain(tools.bar);
  gtk_search_bar_set_child(tools.bar, row);
  gtk_search_bar_set_show_close_button(tools.bar, TRUE);
  // Escape in the entry closes the bar.
  gtk_search_bar_connect_entry(tools.bar, GTK_EDITABLE(tools.entry));
  gtk_box_prepend(GTK_BOX(tools.box), GTK_WIDGET(tools.bar));

  g_signal_connect(tools.entry, "search-changed", G_CALLBACK(&on_search_changed), &tools);
  g_signal_connect(tools.entry, "next-match", G_CALLBACK(&on_next_match), &tools);
  g_signal_connect(tools.entry, "previous-match", G_CALLBACK(&on_previous_match), &tools);
  GtkEventController* entry_keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(entry_keys, GTK_PHASE_CAPTURE);
  g_signal_connect(entry_keys, "key-pressed", G_CALLBACK(&on_entry_key), &tools);
  gtk_widget_add_controller(GTK_WIDGET(tools.entry), entry_keys);
  g_signal_connect(tools.bar, "notify::search-mode-enabled", G_CALLBACK(&on_search_mode), &tools);
  g_signal_connect(tools.finder(), "counted-matches", G_CALLBACK(&on_counted_matches), &tools);
}

// Zoom --------------------------------------------------------------------------------------------

void zoom(PageTools& tools, ZoomChange change) {
  // The web view keeps its level across navigations; nothing keeps it beyond the run.
  const double level =
      next_zoom_level(webkit_web_view_get_zoom_level(tools.web_view.get()), change);
  webkit_web_view_set_zoom_level(tools.web_view.get(), level);
  log::debug("zoom: " + std::to_string(static_cast<int>(level * 100 + 0.5)) + " %");
}

gboolean on_scroll(GtkEventControllerScroll* controller, double, double dy, gpointer data) {
  auto& tools = *static_cast<PageTools*>(data);
  const GdkModifierType state =
      gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
  if ((state & GDK_CONTROL_MASK) == 0) {
    tools.scrolled = 0;
    return FALSE;  // the page scrolls
  }
  // A wheel notch is 1; a touchpad sends fractions, which add up to steps.
  tools.scrolled += dy;
  while (tools.scrolled <= -1) {
    zoom(tools, ZoomChange::in);
    tools.scrolled += 1;
  }
  while (tools.scrolled >= 1) {
    zoom(tools, ZoomChange::out);
    tools.scrolled -= 1;
  }
  return TRUE;
}

// Print
// ---------------------------------------------------------------------------------------------

struct PrintRequest {
  GObjectPtr<WebKitWebView> web_view;
  GObjectPtr<GtkWindow> window;
};

// Print to File writes into the user's documents folder, under the page's title; GTK's own
// choice is "output" in the working folder, which for a program started from a menu is home.
std::string documents_folder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  GCharPtr fallback(g_build_filename(g_get_home_dir(), "Documents", nullptr));
  if (g_file_test(fallback.get(), G_FILE_TEST_IS_DIR)) return fallback.get();
  return g_get_home_dir();
}

GObjectPtr<GtkPrintSettings> print_settings(WebKitWebView* web_view) {
  auto settings = adopt(gtk_print_settings_new());
  const char* title = webkit_web_view_get_title(web_view);
  const std::string name = print_file_name(title ? title : "", "page");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_DIR, documents_folder().c_str());
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_BASENAME, name.c_str());
  return settings;
}

gboolean run_print_dialog(gpointer data) {
  std::unique_ptr<PrintRequest> request(static_cast<PrintRequest*>(data));
  // The dialog runs its own loop until it closes: outside the key handler, holding its own
  // references, so nothing it needs can go while it is open.
  auto operation = adopt(webkit_print_operation_new(request->web_view.get()));
  auto settings = print_settings(request->web_view.get());
  webkit_print_operation_set_print_settings(operation.get(), settings.get());
  const WebKitPrintOperationResponse response =
      webkit_print_operation_run_dialog(operation.get(), request->window.get());
  log::debug(response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT ? "print: printing"
                                                               : "print: cancelled");
  return G_SOURCE_REMOVE;
}

void print(PageTools& tools) {
  g_idle_add(&run_print_dialog,
             new PrintRequest{retain(tools.web_view.get()), retain(tools.window)});
}

// Keys --------------------------------------------------------------------------------------------

bool run_tool(PageTools& tools, MenuAction action) {
  switch (action) {
    case MenuAction::find:
      open_find_bar(tools);
      return true;
    case MenuAction::zoom_in:
      zoom(tools, ZoomChange::in);
      return true;
    case MenuAction::zoom_out:
      zoom(tools, ZoomChange::out);
      return true;
    case MenuAction::zoom_reset:
      zoom(tools, ZoomChange::reset);
      return true;
    case MenuAction::print:
      print(tools);
      return true;
    default:
      return false;
  }
}

gboolean on_tool_key(GtkWidget*, GVariant* args, gpointer data) {
  if (args == nullptr || !g_variant_is_of_type(args, G_VARIANT_TYPE_INT32)) return FALSE;
  return run_tool(*static_cast<PageTools*>(data),
                  static_cast<MenuAction>(g_variant_get_int32(args)));
}

[[nodiscard]] bool is_tool(MenuAction action) {
  return action == MenuAction::find || action == MenuAction::zoom_in ||
         action == MenuAction::zoom_out || action == MenuAction::zoom_reset ||
         action == MenuAction::print;
}

GtkEventController* tool_keys(PageTools& tools, const std::vector<WindowKey>& keys) {
  GtkEventController* controller = gtk_shortcut_controller_new();
  // Ahead of the page, as a menu's keys would be.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  for (const WindowKey& key : keys) {
    if (!is_tool(key.action)) continue;
    for (const std::string& trigger : key.triggers) {
      GtkShortcutTrigger* parsed = gtk_shortcut_trigger_parse_string(trigger.c_str());
      if (parsed == nullptr) {
        log::debug("page tools: key " + trigger + " not understood");
        continue;
      }
      GtkShortcut* shortcut =
          gtk_shortcut_new(parsed, gtk_callback_action_new(&on_tool_key, &tools, nullptr));
      gtk_shortcut_set_arguments(shortcut, g_variant_new_int32(static_cast<int>(key.action)));
      gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), shortcut);
    }
  }
  return controller;
}

// Assembly
// ------------------------------------------------------------------------------------------

void on_box_destroy(GtkWidget*, gpointer data) {
  std::unique_ptr<PageTools> tools(static_cast<PageTools*>(data));
  if (g_object_get_data(G_OBJECT(tools->window), kToolsKey) == tools.get())
    g_object_set_data(G_OBJECT(tools->window), kToolsKey, nullptr);
  if (gtk_event_controller_get_widget(tools->keys.get()) == GTK_WIDGET(tools->window))
    gtk_widget_remove_controller(GTK_WIDGET(tools->window), tools->keys.get());
  g_signal_handlers_disconnect_by_data(tools->web_view.get(), tools.get());
  g_signal_handlers_disconnect_by_data(tools->finder(), tools.get());
  if (tools->bar != nullptr) {
    g_signal_handlers_disconnect_by_data(tools->bar, tools.get());
    g_signal_handlers_disconnect_by_data(tools->entry, tools.get());
  }
}

}  // namespace

GtkWidget* add_page_tools(GtkWindow* window, WebKitWebView* web_view, GtkWidget* page,
                          const std::vector<WindowKey>& keys) {
  auto tools = std::make_unique<PageTools>();
  tools->window = window;
  tools->web_view = retain(web_view);
  tools->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_vexpand(page, TRUE);
  gtk_box_append(GTK_BOX(tools->box), page);

  PageTools* raw = tools.get();
  g_object_set_data(G_OBJECT(window), kToolsKey, raw);
  // On the window, so that the keys work wherever the focus is: in the header bar after its
  // menu closed, as well as in the page.
  GtkEventController* tool_controller = tool_keys(*raw, keys);
  raw->keys = retain(tool_controller);
  gtk_widget_add_controller(GTK_WIDGET(window), tool_controller);
  GtkEventController* scroll =
      gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
  gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
  g_signal_connect(scroll, "scroll", G_CALLBACK(&on_scroll), raw);
  gtk_widget_add_controller(tools->box, scroll);

  GtkWidget* box = tools->box;
  g_signal_connect(box, "destroy", G_CALLBACK(&on_box_destroy), tools.release());
  return box;
}

bool run_page_tool(GtkWindow* window, MenuAction action) {
  auto* tools = static_cast<PageTools*>(g_object_get_data(G_OBJECT(window), kToolsKey));
  return tools != nullptr && run_tool(*tools, action);
}

}  // namespace shell::gtk
