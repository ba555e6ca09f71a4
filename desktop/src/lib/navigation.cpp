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

}  // namespace

NavigationRoute route_navigation(const url::Url& origin, const url::Url& target) {
  if (target.scheme != "https" && target.scheme != "http") {
    const bool kept = std::find(std::begin(kept_schemes), std::end(kept_schemes), target.scheme) !=
                      std::end(kept_schemes);
    return {kept ? Route::stay : Route::external, {}};
  }
  if (url::same_origin(url::origin(target), url::origin(origin))) {
    for (std::string_view provider : sign_in_providers)
      if (is_sign_in_start(target, provider)) return {Route::sign_in, provider};
    return {Route::stay, {}};
  }
  // A trusted outside host stays only where it is authenticated: under plain http anyone on the
  // network could fill the window. The shell's own pages are "app" documents (kept above); no
  // web host stands for them, since *.localhost is loopback, where any local user may listen.
  if (target.scheme != "https") return {Route::external, {}};
  const std::string host = target.host ? url::serialize_host(*target.host) : std::string();
  for (std::string_view trusted : trusted_hosts)
    if (host == trusted) return {Route::stay, {}};
  return {Route::external, {}};
}

bool decide_navigation(const shell::App& app, const url::Url& origin, const url::Url& target) {
  const NavigationRoute route = route_navigation(origin, target);
  switch (route.route) {
    case Route::stay:
      return true;
    case Route::sign_in:
      start_sign_in(app, route.provider);
      return false;
    case Route::external:
      shell::log::if_failed(open_external(app, target.href()),
                            "navigation to " + shell::log::redacted(target) + " not handed over");
      return false;
  }
  return false;
}

shell::Result<> open_external(const shell::App& app, const std::string& url_text) {
  return shell::opener::open(app, url_text);
}

void on_new_window(const shell::App& app, const url::Url& target) {
  shell::log::if_failed(open_external(app, target.href()),
                        "new window for " + shell::log::redacted(target) + " not handed over");
}

}  // namespace vantrel
