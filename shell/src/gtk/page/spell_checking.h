#pragma once
// Spell checking in text fields, in the user's languages as far as dictionaries are installed.

#include <webkit/webkit.h>

namespace shell::gtk {

// Turns spell checking on for the web view's context when the web view gets its first key: the
// dictionaries take memory (about 10 MiB for American English) and time to read that a window
// nobody types in has no use for. Without a dictionary for any of the user's languages it stays
// off.
void check_spelling_in_user_languages(WebKitWebView* web_view);

}  // namespace shell::gtk
