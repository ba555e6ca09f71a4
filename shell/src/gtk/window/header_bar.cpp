/*
 * Puts a title bar with a primary menu on a window and keeps the menu's zoom entry in step with
 * the web view. One heap-allocated state object is the data of every callback here; the header
 * widget's "destroy" signal frees it. The menu model is built when the menu is first opened, and
 * until then zoom changes have nothing to update. A chosen item travels as an integer target
 * through a single window action to the caller's callback. A separate measurement tells how much
 * room the window needs beyond its child.
 */
#include "gtk/window/header_bar.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "gtk/gobject_ptr.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

// One action for every item, its target the item's MenuAction.
constexpr const char* kActionGroup = "primary";
constexpr const char* kAction = "choose";
constexpr const char* kDetailedAction = "primary.choose";

// Owned by the header's "destroy" handler once add_header_bar has released it. The counted
// references keep the web view and the action valid until that handler has disconnected from them.
struct HeaderBar {
  GtkWindow* window = nullptr;  // not owned: the header bar lives inside it
  GObjectPtr<WebKitWebView> web_view;
  GObjectPtr<GSimpleAction> action;  // the window holds it; we disconnect when we go
  GtkMenuButton* button = nullptr;
  std::vector<PrimaryMenuSection> sections;
  MenuChoice choose;
  // Null also tells show_zoom_level that there is no menu to update yet.
  GObjectPtr<GMenu> zoom_row;  // once the popover is made
  std::size_t zoom_reset_at = 0;
};

// The target must be an int32, the parameter type the action is created with; on_choose turns it
// back into a MenuAction.
GObjectPtr<GMenuItem> menu_item(const PrimaryMenuItem& item) {
  auto made = adopt(g_menu_item_new(item.title.c_str(), nullptr));
  g_menu_item_set_action_and_target_value(made.get(), kDetailedAction,
                                          g_variant_new_int32(static_cast<int>(item.action)));
  if (item.accelerator)
    g_menu_item_set_attribute(made.get(), "accel", "s", item.accelerator->c_str());
  return made;
}

// Replaces the zoom reset item with one titled with the current level. A GMenu copies an item's
// attributes on insertion, so a new title needs a new item: with the reset at index 1, item 1 is
// removed and its successor inserted at 1.
void show_zoom_level(HeaderBar& bar) {
  if (!bar.zoom_row) return;
  const PrimaryMenuSection* row = nullptr;
  // The last section laid out as buttons wins, as it does for zoom_row in build_menu. The zoom
  // reset item belongs in that section, because its index is applied to that row.
  for (const PrimaryMenuSection& section : bar.sections)
    if (section.layout == PrimaryMenuSection::Layout::buttons) row = &section;
  if (row == nullptr || bar.zoom_reset_at >= row->items.size()) return;
  // A copy, so that the stored section keeps its own title.
  PrimaryMenuItem item = row->items[bar.zoom_reset_at];
  item.title = zoom_percent(webkit_web_view_get_zoom_level(bar.web_view.get()));
  const int at = static_cast<int>(bar.zoom_reset_at);
  g_menu_remove(bar.zoom_row.get(), at);
  g_menu_insert_item(bar.zoom_row.get(), at, menu_item(item).get());
}

void build_menu(GtkMenuButton* button, gpointer data) {
  auto& bar = *static_cast<HeaderBar*>(data);
  // GTK calls this each time the menu is about to pop up; a model already set is kept.
  if (gtk_menu_button_get_menu_model(button) != nullptr) return;
  auto menu = adopt(g_menu_new());
  for (const PrimaryMenuSection& section : bar.sections) {
    auto part = adopt(g_menu_new());
    for (std::size_t i = 0; i < section.items.size(); ++i) {
      g_menu_append_item(part.get(), menu_item(section.items[i]).get());
      if (section.items[i].action == MenuAction::zoom_reset) bar.zoom_reset_at = i;
    }
    auto holder = adopt(g_menu_item_new_section(nullptr, G_MENU_MODEL(part.get())));
    if (section.layout == PrimaryMenuSection::Layout::buttons) {
      g_menu_item_set_attribute(holder.get(), "display-hint", "s", "horizontal-buttons");
      // Holding on to the live model lets later zoom changes reach the menu without building it
      // again.
      bar.zoom_row = retain(part.get());
    }
    g_menu_append_item(menu.get(), holder.get());
  }
  gtk_menu_button_set_menu_model(button, G_MENU_MODEL(menu.get()));
  // Zoom changes before this point were skipped, so the title has to be brought up to date once
  // here.
  show_zoom_level(bar);
  log::debug("primary menu: made");
}

void on_choose(GSimpleAction*, GVariant* target, gpointer data) {
  auto& bar = *static_cast<HeaderBar*>(data);
  // Checked first, as g_variant_get_int32 requires a value of exactly that type.
  if (target == nullptr || !g_variant_is_of_type(target, G_VARIANT_TYPE_INT32)) return;
  const auto action = static_cast<MenuAction>(g_variant_get_int32(target));
  // The popover closes first, so that what the item opens (a dialog, the find bar) has the
  // focus.
  gtk_menu_button_popdown(bar.button);
  if (bar.choose) bar.choose(bar.window, action);
}

void on_zoom_level(GObject*, GParamSpec*, gpointer data) {
  show_zoom_level(*static_cast<HeaderBar*>(data));
}

// Takes ownership back, so the state is freed on return. The web view and the action may live on
// through other references, and their handlers would then be called with a dangling pointer.
void on_destroy(GtkWidget*, gpointer data) {
  std::unique_ptr<HeaderBar> bar(static_cast<HeaderBar*>(data));
  g_signal_handlers_disconnect_by_data(bar->web_view.get(), bar.get());
  g_signal_handlers_disconnect_by_data(bar->action.get(), bar.get());
}

}  // namespace

GtkWidget* add_header_bar(GtkWindow* window, WebKitWebView* web_view,
                          std::vector<PrimaryMenuSection> sections, MenuChoice choose) {
  auto bar = std::make_unique<HeaderBar>();
  bar->window = window;
  bar->web_view = retain(web_view);
  bar->sections = std::move(sections);
  bar->choose = std::move(choose);

  GtkWidget* header = gtk_header_bar_new();
  GtkWidget* button = gtk_menu_button_new();
  bar->button = GTK_MENU_BUTTON(button);
  // GTK's own symbolic icon, the one GNOME's programs use for their primary menu.
  gtk_menu_button_set_icon_name(bar->button, "open-menu-symbolic");
  gtk_menu_button_set_primary(bar->button, TRUE);  // F10 opens it
  gtk_widget_set_tooltip_text(button, "Main Menu");
  // The button shows only an icon, so assistive technology needs a name in words; -1 ends the
  // property list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, "Main Menu",
                                 -1);
  // The callbacks need the address while `bar` still owns the object; release() comes with the
  // last connection.
  HeaderBar* raw = bar.get();
  gtk_menu_button_set_create_popup_func(bar->button, &build_menu, raw, nullptr);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), button);

  auto actions = adopt(g_simple_action_group_new());
  auto action = adopt(g_simple_action_new(kAction, G_VARIANT_TYPE_INT32));
  g_signal_connect(action.get(), "activate", G_CALLBACK(&on_choose), raw);
  raw->action = retain(action.get());
  g_action_map_add_action(G_ACTION_MAP(actions.get()), G_ACTION(action.get()));
  // The group's prefix and the action's name together make the "primary.choose" that the items
  // refer to. Set on the window, it is found from the menu button and its popover inside.
  gtk_widget_insert_action_group(GTK_WIDGET(window), kActionGroup, G_ACTION_GROUP(actions.get()));

  g_signal_connect(web_view, "notify::zoom-level", G_CALLBACK(&on_zoom_level), raw);
  g_signal_connect(header, "destroy", G_CALLBACK(&on_destroy), bar.release());
  gtk_window_set_titlebar(window, header);
  return header;
}

// Finds what the window's minimum size adds to its child's, by measuring each without a constraint
// (-1). With a window of 452 by 447, a child of 400 by 400 and a title bar 300 wide, that is 52 by
// 47; a title bar 430 wide would leave 22 across. Without a child there is nothing to compare, and
// a default Extent comes back.
Extent frame_around_child(GtkWindow* window) {
  GtkWidget* child = gtk_window_get_child(window);
  if (child == nullptr) return {};
  int window_width = 0, window_height = 0, child_width = 0, child_height = 0, title_width = 0;
  gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_HORIZONTAL, -1, &window_width, nullptr,
                     nullptr, nullptr);
  gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, -1, &window_height, nullptr,
                     nullptr, nullptr);
  gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &child_width, nullptr, nullptr,
                     nullptr);
  gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, &child_height, nullptr, nullptr, nullptr);
  // The title bar stands above the child; across, the wider of the two sets the minimum.
  if (GtkWidget* title = gtk_window_get_titlebar(window))
    gtk_widget_measure(title, GTK_ORIENTATION_HORIZONTAL, -1, &title_width, nullptr, nullptr,
                       nullptr);
  // Clamped, so that a child or title bar measuring more than the window never gives a negative
  // extent.
  return Extent{std::max(0, window_width - std::max(child_width, title_width)),
                std::max(0, window_height - child_height)};
}

}  // namespace shell::gtk
