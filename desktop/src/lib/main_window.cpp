#include <algorithm>

#include "shell/fatal.h"
#include "shell/services/deep_link.h"
#include "vantrel/desktop.h"

namespace vantrel {

shell::Result<> on_setup(shell::App& app) {
  // Subscribed before the window exists; both happen in this one call on the main thread, so a
  // deep link handled later always finds the window while it is open.
  const shell::App for_links = app;
  (void)app.service<shell::deep_link::DeepLink>().on_open_url(
      app, [for_links](std::string_view payload) { on_deep_link_urls(for_links, payload); });

  url::Url origin = service_origin();
  auto start_page = url::basic_url_parse("/dashboard", &origin);
  if (!start_page)
    shell::fatal("start page \"/dashboard\" against VANTREL_DESKTOP_URL",
                 start_page.error().reason);

  shell::WindowOptions options;
  options.label = std::string(main_label);
  options.start_url = std::move(start_page).value();
  options.title = app.context().identity.product_name;
  options.inner_size = {1360, 860};
  options.min_inner_size = shell::Size{900, 600};
  // The web app's own pages may notify; no other origin and no frame of one may.
  options.notification_origins = {origin};
  // Likewise camera, microphone and location, each after the user's yes in a prompt.
  options.device_origins = {origin};
  options.product_name = app.context().identity.product_name;
  // What users of a desktop application expect of its window; nothing of a sign-in is kept.
  options.memory = shell::WindowMemory::size_and_maximized;
  options.spell_checking = shell::SpellChecking::user_languages;
  options.frame_sources = frame_sources(origin);
  options.on_navigation = [policy_app = app,
                           origin = std::move(origin)](const shell::NavigationRequest& request) {
    return decide_navigation(policy_app, origin, request);
  };
  options.on_new_window = [window_app = app](const shell::NavigationRequest& request) {
    on_new_window(window_app, request);
  };

  auto window = app.create_window(std::move(options));
  if (!window) return window.error();
  return shell::Ok{};
}

std::optional<MainWindow> find_main_window(const shell::App& app) {
  auto web_view = app.web_view(main_label);
  if (!web_view) return std::nullopt;
  shell::Window window = web_view->window();
  const auto attached = app.web_views_of(window);
  const bool only_its_own = std::all_of(attached.begin(), attached.end(), [&](const auto& view) {
    return view.label() == window.label();
  });
  if (!only_its_own) return std::nullopt;
  return MainWindow{std::move(window), std::move(*web_view)};
}

shell::Result<> restore_window(const MainWindow& main) {
  return main.window.restore();
}

shell::Result<> focus_window(const MainWindow& main) {
  return main.window.focus();
}

}  // namespace vantrel
