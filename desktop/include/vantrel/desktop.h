#pragma once
// The Vantrel program: its assembly and every handler it hands to the shell.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/window.h"
#include "url/url.h"
#include "vantrel/trusted_hosts.h"

namespace vantrel {

// Application core ------------------------------------------------------------------------------

// Assembles the shell (services, state, set-up step), builds the context on its own thread and
// runs the loop; ends the process with the loop's status.
void run_application();

// The builder as run_application assembles it, before it is built: tests build it on the test
// platform.
[[nodiscard]] shell::Builder assemble_application();

// The compiled-in configuration: identity, icons, service configuration, permissions, page.
[[nodiscard]] shell::Context make_context();

// The identity and the program's own link scheme ("vantrel"), read from the configuration alone.
[[nodiscard]] shell::Identity program_identity();
[[nodiscard]] std::string program_link_scheme();

// What the command line asks of the program before anything starts: --help or --version.
struct CommandLineAnswer {
  std::string text;  // for standard output
  int status = 0;
};
// The arguments as main receives them, program path first; nothing for a launch that starts (or
// hands over to) the window.
[[nodiscard]] std::optional<CommandLineAnswer> answer_command_line(
    std::span<const std::string_view> arguments);

// The origin text the program was built with.
[[nodiscard]] std::string_view built_in_service_origin();

// Parses the built-in origin afresh for each caller; an unparsable text stops the process with
// "valid VANTREL_DESKTOP_URL".
[[nodiscard]] url::Url service_origin();

// Main window -----------------------------------------------------------------------------------

inline constexpr std::string_view main_label = "main";

// Subscribes to deep links, then creates the main window on the service origin's "/dashboard".
[[nodiscard]] shell::Result<> on_setup(shell::App& app);

struct MainWindow {
  shell::Window window;
  shell::WebView web_view;
};

// The window labelled "main" with its one web view under the same label, or none.
[[nodiscard]] std::optional<MainWindow> find_main_window(const shell::App& app);
// Requests to the loop: unminimise when minimised; bring forward only when on screen.
[[nodiscard]] shell::Result<> restore_window(const MainWindow& main);
[[nodiscard]] shell::Result<> focus_window(const MainWindow& main);

// Navigation ------------------------------------------------------------------------------------

// `trusted_hosts` (vantrel/trusted_hosts.h, generated from app.json's "trusted_hosts" when the
// build is configured): outside hosts whose https pages stay in the window (a Cloudflare
// challenge, Stripe's checkout and billing pages), port and path playing no part; the main
// window's grant names the same hosts.
inline constexpr std::string_view sign_in_providers[] = {"google", "apple"};

// stay: in the window. external: to the system. sign_in: the desktop sign-in starts.
// refused: nowhere (a hand-out no user asked for, or one web content may never make).
// until_top_level_known: another site's page without the user's action, which goes to the system
// as the top page's and nowhere as a frame's (the shell tells which).
enum class Route { stay, external, sign_in, refused, until_top_level_known };
struct NavigationRoute {
  Route route = Route::stay;
  std::string_view provider;  // for Route::sign_in: "google" or "apple"
  bool operator==(const NavigationRoute&) const = default;
};

// Where a navigation belongs, as a pure function of the service origin and the request.
[[nodiscard]] NavigationRoute route_navigation(const url::Url& origin,
                                               const shell::NavigationRequest& request);
// Where a page's request for a new window goes: external or refused, never a window.
[[nodiscard]] Route route_new_window(const shell::NavigationRequest& request);

// The documents the main window's frames may load: the service origin's, and the trusted hosts'
// over https on any port (what route_navigation keeps in the window).
[[nodiscard]] std::vector<shell::FrameSource> frame_sources(const url::Url& origin);

// The main window's navigation hook. Unless it goes ahead, the URL has gone to the system, a
// sign-in has been started, or the navigation was refused (one debug line).
[[nodiscard]] shell::NavigationVerdict decide_navigation(const shell::App& app,
                                                         const url::Url& origin,
                                                         const shell::NavigationRequest& request);

// Hands a URL text to the user's default application for it.
[[nodiscard]] shell::Result<> open_external(const shell::App& app, const std::string& url_text);

// Every page request for a new window that the user made goes to the system; no window is made.
void on_new_window(const shell::App& app, const shell::NavigationRequest& request);

// Desktop sign-in -------------------------------------------------------------------------------

// The one sign-in verifier that is waiting for its return link, if any. It lives in memory only.
class PendingSignIn {
 public:
  PendingSignIn() = default;
  PendingSignIn(const PendingSignIn&) = delete;
  PendingSignIn& operator=(const PendingSignIn&) = delete;
  ~PendingSignIn();

  // Replaces any earlier verifier.
  void store(std::string verifier);
  // Takes the verifier out, leaving nothing behind.
  [[nodiscard]] std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> verifier_;
};

// Base64url without padding (RFC 4648 section 5).
[[nodiscard]] std::string base64url(std::span<const std::uint8_t> octets);
// The S256 challenge of a verifier (RFC 7636): base64url of SHA-256 of its ASCII text.
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);

// Draws a fresh verifier, stores it, and opens the provider's start page with its challenge in
// the system browser.
void start_sign_in(const shell::App& app, std::string_view provider);

// Finishes a pending sign-in from its return link vantrel://auth?code=…; anything else is
// ignored silently.
void complete_sign_in(const shell::App& app, const url::Url& link);

// Deep links and single instance ----------------------------------------------------------------

// The open-URL notification's payload: a JSON array of absolute URL strings. Any malformed part
// fails it all, with a reason that quotes nothing of the payload (it may hold a sign-in code).
[[nodiscard]] shell::Result<std::vector<url::Url>> parse_deep_link_payload(
    std::string_view payload);

void on_deep_link_urls(const shell::App& app, std::string_view payload);

// A later launch's arguments, program path first: each absolute URL goes to the sign-in
// completion, then the main window is focused.
void on_second_instance(shell::App& app, std::vector<std::string> arguments,
                        std::string working_directory);

}  // namespace vantrel
