#pragma once
// The page's context menu on a link: "Open Link in Browser" where WebKit offers a new window
// (the shell makes none) for a web link, "Copy Link Address" as it is, and nothing that would
// load another site's page inside the window.

#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace shell::gtk {

using OpenInBrowser = std::function<void(const std::string& uri)>;

// `open` hands a link to the user's browser, the way a click on it would. It lives as long as
// the web view.
void edit_link_menus(WebKitWebView* web_view, OpenInBrowser open);

}  // namespace shell::gtk
