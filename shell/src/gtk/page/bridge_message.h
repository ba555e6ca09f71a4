#pragma once
// The shape of a shell script's bridge message:
//   {command: "group.command", args: {...}, document: "the address of the calling document"}.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace shell::gtk {

struct BridgeMessage {
  std::string command;
  nlohmann::json args;   // always an object; empty when the script sent none
  std::string document;  // empty when the script sent none or not as text: no grant matches it
};

// Reads the JSON text of a posted message. The error is the text the page's promise is rejected
// with.
[[nodiscard]] base::Result<BridgeMessage, std::string> parse_bridge_message(std::string_view json);

}  // namespace shell::gtk
