/*
 * Rewrites WebKit's context menu for a page so that a link can go to the user's browser. One
 * signal handler swaps the stock "new window" item for one that carries the link's address as its
 * target, and takes out the items that would load in place. Choosing the new item activates a
 * shared action, which checks the address again and calls the function given at set-up.
 */
#include "gtk/page/link_menu.h"

#include <memory>

#include "gtk/gobject_ptr.h"
#include "gtk/page/browser_link.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

// Owned by the "context-menu" connection on the web view, and passed as plain data to both
// handlers.
struct LinkMenu {
  OpenInBrowser open;
  GObjectPtr<GSimpleAction> action;  // "Open Link in Browser", its target the link
};

[[nodiscard]] bool loads_in_the_window(WebKitContextMenuAction action) {
  // Opening a link, frame, image or medium "in a new window" would hand it on under a name
  // that says otherwise; opening a link in place would leave the web app.
  return action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK ||
         action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW ||
         action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW ||
         action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW ||
         action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                         gpointer data) {
  auto& links = *static_cast<LinkMenu*>(data);
  const char* uri = webkit_hit_test_result_context_is_link(hit)
                        ? webkit_hit_test_result_get_link_uri(hit)
                        : nullptr;
  // Backwards, because removing an item moves the later ones down: with 5 items, taking out item 2
  // moves 3 and 4, both already looked at.
  for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    const WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(item);
    if (stock == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW && uri != nullptr &&
        opens_in_browser(uri)) {
      webkit_context_menu_remove(menu, item);
      webkit_context_menu_insert(
          menu,
          webkit_context_menu_item_new_from_gaction(
              G_ACTION(links.action.get()), "Open Link in _Browser", g_variant_new_string(uri)),
          static_cast<gint>(i));
    } else if (stock == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW ||
               loads_in_the_window(stock)) {
      webkit_context_menu_remove(menu, item);
    }
  }
  return FALSE;  // WebKit shows the menu
}

void on_open(GSimpleAction*, GVariant* target, gpointer data) {
  auto& links = *static_cast<LinkMenu*>(data);
  // g_variant_get_string needs a string, so a missing or differently typed target ends here.
  if (target == nullptr || !g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) return;
  log::debug("context menu: link to the browser");
  const char* uri = g_variant_get_string(target, nullptr);
  // Calling an empty std::function would throw, hence the first test.
  if (links.open && opens_in_browser(uri)) links.open(uri);
}

}  // namespace

void edit_link_menus(WebKitWebView* web_view, OpenInBrowser open) {
  auto links = std::make_unique<LinkMenu>();
  links->open = std::move(open);
  links->action = adopt(g_simple_action_new("open-link-in-browser", G_VARIANT_TYPE_STRING));
  g_signal_connect(links->action.get(), "activate", G_CALLBACK(&on_open), links.get());
  g_signal_connect_data(
      web_view, "context-menu", G_CALLBACK(&on_context_menu), links.release(),
      [](gpointer data, GClosure*) {
        // Runs when the connection goes. The action is disconnected before the struct is freed, so
        // that an action still held elsewhere cannot call on_open with a dead pointer.
        std::unique_ptr<LinkMenu> gone(static_cast<LinkMenu*>(data));
        g_signal_handlers_disconnect_by_data(gone->action.get(), gone.get());
      },
      GConnectFlags(0));
}

}  // namespace shell::gtk
