#pragma once
// Text put into markup of our own (the error page's HTML, the shortcuts window's GtkBuilder XML):
// the five characters that could end a text or an attribute value become references.

#include <string>
#include <string_view>

namespace shell::gtk {

inline void append_markup_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace shell::gtk
