#pragma once
// One running instance per identifier: a later launch forwards its working directory and
// arguments over a Unix-domain socket and exits with status 0.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace shell::single_instance {

// Called on the listener's worker thread, one connection at a time.
using Handler = std::function<void(App& app, std::vector<std::string> arguments,
                                   std::string working_directory)>;

// "/tmp/" + identifier with "." and "-" replaced by "_" + "_si.sock".
[[nodiscard]] std::string socket_path(std::string_view identifier);

// Working directory, two zero bytes, arguments joined by one zero byte; invalid UTF-8 in any of
// them replaced by U+FFFD.
[[nodiscard]] std::string encode_message(std::string_view working_directory,
                                         const std::vector<std::string>& arguments);
struct Message {
  std::string working_directory;
  std::vector<std::string> arguments;
  bool operator==(const Message&) const = default;
};
// Splits received bytes; nullopt for bytes that are not UTF-8.
[[nodiscard]] std::optional<Message> decode_message(std::string_view bytes);

// The service for the context's identifier.
[[nodiscard]] std::unique_ptr<Service> service(Handler handler);

}  // namespace shell::single_instance
