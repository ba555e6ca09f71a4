#include <algorithm>

#include "shell/log.h"
#include "shell/services/opener.h"
#include "url/form_urlencoded.h"
#include "vantrel/desktop.h"

namespace vantrel {
namespace {

// Schemes whose documents stay in the window whatever their host: blank and inline documents,
// and the shell's own content ("app") and file assets ("asset").
constexpr std::string_view kept_schemes[] = {"about", "data", "blob", "app", "asset"};

bool is_sign_in_start(const url::Url& target, std::string_view provider) {
  const std::string expected = "/api/auth/oauth/" + std::string(provider) + "/start";
  if (target.pathname() != expected) return false;
  // A start path that names a "link" pair is an ordinary page of the web app.
  const auto pairs = url::form_urlencoded_parse(target.query.value_or(""));
  return std::none_of(pairs.begin(), pairs.end(),
                      [](const url::QueryPair& pair) { return pair.first == "link"; });
}

// What web content never hands to the system: the program's own links reach it only from the
// system or a later launch (a page could otherwise forge a sign-in's return), and a local file
// would open in whatever the desktop opens it with (a page could download one first).
bool never_handed_out(const url::Url& target) {
  static const std::string own_scheme = program_link_scheme();
  return target.scheme == "file" || target.scheme == own_scheme;
}

// Scheme and host only: paths and queries may carry what is nobody's business.
std::string scheme_and_host(const url::Url& target) {
  std::string where = target.scheme + ":";
  if (target.host) where += "//" + url::serialize_host(*target.host);
  return where;
}

}  // namespace

NavigationRoute route_navigation(const url::Url& origin, const shell::NavigationRequest& request) {
  const url::Url& target = request.target;
  const bool by_user = request.initiator == shell::Initiator::user;
  if (target.scheme != "https" && target.scheme != "http") {
    if (std::find(std::begin(kept_schemes), std::end(kept_schemes), target.scheme) !=
        std::end(kept_schemes))
      return {Route::stay, {}};
    // Browsers start another program for a page only on the user's action.
    if (never_handed_out(target) || !by_user) return {Route::refused, {}};
    return {Route::external, {}};
  }
  if (url::same_origin(url::origin(target), url::origin(origin))) {
    // The web app's own path: it may send an expired session to sign-in by itself.
    for (std::string_view provider : sign_in_providers)
      if (is_sign_in_start(target, provider)) return {Route::sign_in, provider};
    return {Route::stay, {}};
  }
  // A trusted outside host stays only where it is authenticated: under plain http anyone on the
  // network could fill the window. The shell's own pages are "app" documents (kept above); no
  // web host stands for them, since *.localhost is loopback, where any local user may listen.
  if (target.scheme == "https") {
    const std::string host = target.host ? url::serialize_host(*target.host) : std::string();
    for (std::string_view trusted : trusted_hosts)
      if (host == trusted) return {Route::stay, {}};
  }
  // Another site: the browser's, when the user went there or the top page did; a frame's goes
  // nowhere.
  if (by_user || request.frame == shell::FrameKnown::top_level) return {Route::external, {}};
  return {Route::until_top_level_known, {}};
}

Route route_new_window(const shell::NavigationRequest& request) {
  // Any scheme and host the user asked for, the service origin's included: no window is made.
  if (request.initiator != shell::Initiator::user || never_handed_out(request.target))
    return Route::refused;
  return Route::external;
}

std::vector<shell::FrameSource> frame_sources(const url::Url& origin) {
  std::vector<shell::FrameSource> sources;
  if (origin.host)
    sources.push_back({origin.scheme, url::serialize_host(*origin.host),
                       origin.port ? origin.port : url::default_port(origin.scheme)});
  for (std::string_view trusted : trusted_hosts)
    sources.push_back({"https", std::string(trusted), std::nullopt});
  return sources;
}

shell::NavigationVerdict decide_navigation(const shell::App& app, const url::Url& origin,
                                           const shell::NavigationRequest& request) {
  const NavigationRoute route = route_navigation(origin, request);
  switch (route.route) {
    case Route::stay:
      return shell::NavigationVerdict::go_ahead;
    case Route::sign_in:
      start_sign_in(app, route.provider);
      return shell::NavigationVerdict::cancel;
    case Route::external:
      shell::log::if_failed(
          open_external(app, request.target.href()),
          "navigation to " + shell::log::redacted(request.target) + " not handed over");
      return shell::NavigationVerdict::cancel;
    case Route::refused:
      shell::log::debug("navigation to " + scheme_and_host(request.target) +
                        " not handed out: no user action, or not for web content to open");
      return shell::NavigationVerdict::cancel;
    case Route::until_top_level_known:
      shell::log::debug("navigation to " + scheme_and_host(request.target) +
                        " without a user action: out only as the top page's, a frame's stops");
      return shell::NavigationVerdict::until_top_level_known;
  }
  return shell::NavigationVerdict::cancel;
}

shell::Result<> open_external(const shell::App& app, const std::string& url_text) {
  return shell::opener::open(app, url_text);
}

void on_new_window(const shell::App& app, const shell::NavigationRequest& request) {
  if (route_new_window(request) == Route::refused) {
    shell::log::debug("new window for " + scheme_and_host(request.target) +
                      " not handed out: no user action, or not for web content to open");
    return;
  }
  shell::log::if_failed(
      open_external(app, request.target.href()),
      "new window for " + shell::log::redacted(request.target) + " not handed over");
}

}  // namespace vantrel
