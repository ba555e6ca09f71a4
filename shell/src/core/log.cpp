#include "shell/log.h"

#include <glib.h>

#include <mutex>

#include "base/library.h"

namespace shell::log {
namespace {

using WriteArray = decltype(&g_log_structured_array);

// GLib is loaded when the first message is written, not at start-up: a launch that only
// forwards its arguments writes none and would only pay for mapping it. Once the window is up,
// GTK has loaded it already and this finds that copy. Null when it cannot be loaded: messages
// are then dropped, as GLib drops them unless asked.
WriteArray write_array() {
  static const WriteArray function = []() -> WriteArray {
    // Every GLib 2 has this name (its headers are version 2.x, its library soname .so.0).
    static_assert(GLIB_MAJOR_VERSION == 2);
    auto library = base::Library::open("libglib-2.0.so.0", base::Library::Unload::never,
                                       base::Library::Binding::now);
    if (!library) return nullptr;
    auto found = library->function<WriteArray>("g_log_structured_array");
    return found ? *found : nullptr;
  }();
  return function;
}

struct Domain {
  std::mutex mutex;
  std::string name = "shell";
};

Domain& current_domain() {
  static Domain domain;
  return domain;
}

}  // namespace

void set_domain(std::string_view name) {
  Domain& current = current_domain();
  std::lock_guard lock(current.mutex);
  current.name = name;
}

std::string domain() {
  Domain& current = current_domain();
  std::lock_guard lock(current.mutex);
  return current.name;
}

void debug(std::string_view message) {
  WriteArray write = write_array();
  if (write == nullptr) return;
  const std::string name = domain();
  // GLib's default writer shows debug messages only for the domains G_MESSAGES_DEBUG names.
  const GLogField fields[] = {
      {"GLIB_DOMAIN", name.data(), static_cast<gssize>(name.size())},
      {"MESSAGE", message.data(), static_cast<gssize>(message.size())},
  };
  write(G_LOG_LEVEL_DEBUG, fields, G_N_ELEMENTS(fields));
}

std::string redacted(const url::Url& target) {
  url::Url shown = target;
  shown.username.clear();
  shown.password.clear();
  if (shown.query) shown.query = "\u2026";
  if (shown.fragment) shown.fragment = "\u2026";
  return url::serialize(shown);
}

std::string redacted(std::string_view url_text) {
  auto parsed = url::basic_url_parse(url_text);
  if (!parsed) return "(a URL text of " + std::to_string(url_text.size()) + " bytes)";
  return redacted(*parsed);
}

}  // namespace shell::log
