// A small program on the shell with its three services, for the process and window tests. It
// reports, one JSON object a line on standard output, what the services and its handlers see:
//   {"event":"role","role":"first_listening"|"first_not_listening"|"ordinary"}  after the build
//   {"event":"ready"}                                                           set-up step ran
//   {"event":"deep_link","payload":TEXT}                                        open-URL
//   notification
//   {"event":"second_instance","cwd":TEXT,"args":[TEXT...]}                     a later launch
//   {"event":"exit","status":N}                                                 the loop returned
// SIGTERM or SIGINT ends the loop normally (status 0), so the services are released as on any
// normal exit. Built twice: services_probe on the test platform only (no display libraries),
// services_probe_gtk with the GTK platform too. Settings come from the environment, so the command
// line stays the test's own:
//   PROBE_ID        identifier (the instance socket is derived from it); required
//   PROBE_PLATFORM  "test" (default: no display) or "gtk" (a window on PROBE_PAGE; _gtk only)
//   PROBE_PAGE      the window's start page (gtk)
//   PROBE_GRANT     a page URL pattern granted opener.open_url with the four schemes' scope
//   PROBE_STAY      origins whose pages stay in the window, space-separated (gtk). When set, the
//                   window routes as the program does: about, data and blob documents stay too,
//                   every other navigation and every new-window request goes to the opener

#include <signal.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/app.h"
#ifdef PROBE_WITH_GTK
#include "shell/gtk/gtk_platform.h"
#endif
#include "shell/services/deep_link.h"
#include "shell/services/opener.h"
#include "shell/services/single_instance.h"
#include "shell/testing/test_platform.h"
#include "url/url.h"

namespace {

std::mutex output_mutex;
int stop_pipe[2] = {-1, -1};

// Any thread may take the signal (libraries start threads of their own before main), so the
// handler only wakes the thread that ends the loop.
void on_stop_signal(int) {
  const char byte = 's';
  (void)!::write(stop_pipe[1], &byte, 1);
}

void report(const nlohmann::json& line) {
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(output_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string setting(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

const char* role_name(shell::single_instance::Role role) {
  switch (role) {
    case shell::single_instance::Role::first_listening:
      return "first_listening";
    case shell::single_instance::Role::first_not_listening:
      return "first_not_listening";
    case shell::single_instance::Role::ordinary:
      return "ordinary";
  }
  return "?";
}

shell::Context make_context() {
  shell::Context context;
  context.identity.log_domain = "vantrel";  // what the window tests ask G_MESSAGES_DEBUG for
  context.identity.product_name = "Services Probe";
  context.identity.identifier = setting("PROBE_ID");
  context.service_configuration_map.emplace(
      "deep-link", nlohmann::json::parse(R"({"desktop": {"schemes": ["vantrel"]}})"));
  if (std::string grant = setting("PROBE_GRANT"); !grant.empty()) {
    shell::Grant open_url;
    open_url.remote_urls = {grant};
    open_url.windows = {"main"};
    open_url.scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    context.permissions.allowed_commands["opener.open_url"] = {open_url};
  }
  return context;
}

shell::Result<> setup(shell::App& app) {
  (void)app.service<shell::deep_link::DeepLink>().on_open_url(app, [](std::string_view payload) {
    report({{"event", "deep_link"}, {"payload", payload}});
  });
  if (std::string page = setting("PROBE_PAGE"); !page.empty()) {
    auto start = url::basic_url_parse(page);
    if (!start) return shell::Error{"PROBE_PAGE does not parse"};
    shell::WindowOptions options;
    options.label = "main";
    options.title = "Services Probe";
    options.inner_size = {1000, 800};
    options.start_url = std::move(start).value();
    if (std::string stay = setting("PROBE_STAY"); !stay.empty()) {
      std::vector<std::string> origins;
      for (std::size_t at = 0; at < stay.size();) {
        const std::size_t end = std::min(stay.find(' ', at), stay.size());
        if (end > at) origins.push_back(stay.substr(at, end - at));
        at = end + 1;
      }
      options.on_navigation = [app, origins](const shell::NavigationRequest& request) {
        const url::Url& target = request.target;
        if (target.scheme == "about" || target.scheme == "data" || target.scheme == "blob")
          return shell::NavigationVerdict::go_ahead;
        const std::string origin = url::origin(target).serialize();
        for (const std::string& kept : origins)
          if (origin == kept) return shell::NavigationVerdict::go_ahead;
        (void)shell::opener::open(app, target.href());
        return shell::NavigationVerdict::cancel;
      };
      options.on_new_window = [app](const shell::NavigationRequest& request) {
        (void)shell::opener::open(app, request.target.href());
      };
    }
    if (auto made = app.create_window(std::move(options)); !made) return made.error();
  }
  report({{"event", "ready"}});
  return shell::Ok{};
}

void on_second_instance(shell::App&, std::vector<std::string> arguments, std::string cwd) {
  report({{"event", "second_instance"}, {"cwd", cwd}, {"args", arguments}});
}

}  // namespace

int main() {
  if (setting("PROBE_ID").empty()) {
    std::fprintf(stderr, "services_probe: PROBE_ID is not set\n");
    return 2;
  }
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  std::unique_ptr<shell::Platform> platform;
#ifdef PROBE_WITH_GTK
  if (setting("PROBE_PLATFORM", "test") == "gtk") platform = shell::gtk::make_platform();
#endif
  if (!platform) platform = std::make_unique<shell::testing::TestPlatform>();

  shell::Builder builder;
  builder.service(shell::single_instance::service(on_second_instance))
      .service(shell::deep_link::service())
      .service(shell::opener::service())
      .setup(setup);
  auto built = builder.build(make_context(), std::move(platform));
  if (!built) {
    std::fprintf(stderr, "services_probe: %s\n", built.error().message.c_str());
    return 1;
  }
  shell::Application application = std::move(built).value();
  // A later launch that handed over (or failed to) ends here, having reported nothing.
  if (std::optional<int> status = application.ended_with()) return *status;
  shell::App app = application.handle();
  report({{"event", "role"},
          {"role", role_name(app.service<shell::single_instance::SingleInstance>().role())}});

  std::thread waiter([app] {
    char byte = 0;
    while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (byte == 's') app.exit(0);
  });
  const int status = application.run();
  const char done = 'd';
  (void)!::write(stop_pipe[1], &done, 1);
  waiter.join();
  report({{"event", "exit"}, {"status", status}});
  return status;
}
