#pragma once
// The activation token a launcher hands the program it starts, so that the program's window may
// come forward: an xdg-activation token on Wayland, a startup-notification id on X11. It is not
// a secret, but it is kept out of logs above debug level.

#include <optional>
#include <string>
#include <string_view>

namespace shell::detail {

// The variables a launcher may put it in, the one newer launchers use first.
inline constexpr const char* launch_token_variables[] = {"XDG_ACTIVATION_TOKEN",
                                                         "DESKTOP_STARTUP_ID"};

// 1 to 1024 bytes of UTF-8 without control characters: what a compositor or a window manager can
// be handed back. Anything else is no token.
[[nodiscard]] bool is_activation_token(std::string_view text);

// The first usable token among launch_token_variables, or none. Removes every one of them from
// the environment either way, so that programs this one starts do not inherit a used token. Call
// it before any thread of the process runs: the environment is not thread-safe.
[[nodiscard]] std::optional<std::string> take_launch_token();

}  // namespace shell::detail
