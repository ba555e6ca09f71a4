/*
 * Each deleter names the release call of one C type, so a handle gives up one reference or frees
 * one block when it is reset or destroyed. unique_ptr skips the deleter for null, so none of them
 * checks.
 */
#pragma once
// Owning handles for the GLib, GObject and WebKit references the GTK platform holds.

#include <memory>

#include <glib-object.h>
#include <webkit/webkit.h>

#include "gtk/glib_ptr.h"

namespace shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// A strong reference to any GObject; adopts the reference it is given.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// For a reference the caller already owns, such as a constructor's result: the count stays as it
// is, so a borrowed pointer would be released once too often.
template <class T>
[[nodiscard]] GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}
template <class T>
[[nodiscard]] GObjectPtr<T> retain(T* object) {
  // For a borrowed pointer: g_object_ref adds the reference this handle later drops. It does not
  // accept null, which becomes an empty handle instead.
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    webkit_script_message_reply_unref(reply);
  }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

}  // namespace shell::gtk
