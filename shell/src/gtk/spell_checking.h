#pragma once
// Spell checking in text fields, in the user's languages as far as dictionaries are installed.

#include <webkit/webkit.h>

namespace shell::gtk {

// Turns spell checking on for the web view's context once its first page has loaded: finding and
// reading dictionaries is no work for start-up. Without a dictionary for any of the user's
// languages it stays off.
void check_spelling_in_user_languages(WebKitWebView* web_view);

}  // namespace shell::gtk
