/*
 * Turns posted JSON text into a BridgeMessage. A malformed envelope, command or args ends in an
 * error text, while a document that is not a string only leaves that field empty.
 */
#include "gtk/page/bridge_message.h"

namespace shell::gtk {

base::Result<BridgeMessage, std::string> parse_bridge_message(std::string_view json) {
  // With exceptions off, malformed text yields a discarded value, which the next check turns into
  // the error.
  auto message = nlohmann::json::parse(json, nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return std::string("Bridge message is not an object");
  auto command = message.find("command");
  if (command == message.end() || !command->is_string())
    return std::string("Bridge message has no command name");
  BridgeMessage parsed{command->get<std::string>(), nlohmann::json::object(), {}};
  if (auto document = message.find("document"); document != message.end() && document->is_string())
    parsed.document = document->get<std::string>();
  if (auto args = message.find("args"); args != message.end()) {
    if (!args->is_object()) return std::string("Bridge arguments are not an object");
    parsed.args = std::move(*args);
  }
  return parsed;
}

}  // namespace shell::gtk
