#pragma once
#include <string_view>

namespace shell {

// Stops the process: writes `message` (and ": " and `reason` when there is one) to standard
// error and aborts at once, without unwinding and without releasing anything.
[[noreturn]] void fatal(std::string_view message, std::string_view reason = {});

}  // namespace shell
