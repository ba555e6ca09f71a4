// A program on the shell with the single-instance service and nothing else, for the stress and
// fault tests: the first launch keeps running (a window on the GTK platform, or the test
// platform's loop without a display); every later launch forwards its arguments and exits.
//
// Environment: HARDENING_INSTANCE_ID (the identifier, so the socket is the test's own),
// HARDENING_RECORD (a file that gets one JSON line per event), HARDENING_WINDOW (set: GTK).
// Each message is recorded from the listener's thread; an argument "--ping" also records a
// line from the main thread, which shows the loop still serves requests.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/services/single_instance.h"
#include "shell/testing/test_platform.h"

namespace {

void record(const std::string& path, nlohmann::json line) {
  line["pid"] = ::getpid();
  const std::string text = line.dump() + "\n";
  // One append per line, so lines from both threads and from several instances never mix.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

int main() {
  const char* identifier = std::getenv("HARDENING_INSTANCE_ID");
  const char* record_path = std::getenv("HARDENING_RECORD");
  if (!identifier || !record_path) return 2;
  const std::string path = record_path;
  const bool window = std::getenv("HARDENING_WINDOW") != nullptr;

  shell::Builder builder;
  builder.service(shell::single_instance::service(
      [path](shell::App& app, std::vector<std::string> arguments, std::string working_directory) {
        bool ping = false, quit = false;
        for (const std::string& argument : arguments) {
          ping = ping || argument == "--ping";
          quit = quit || argument == "--quit";
        }
        record(path, {{"event", "message"},
                      {"arguments", arguments},
                      {"working_directory", working_directory},
                      {"main_thread", app.on_main_thread()}});
        if (ping) {
          (void)app.run_on_main([path, app] {
            record(path, {{"event", "pong"}, {"main_thread", app.on_main_thread()}});
          });
        }
        if (quit) app.exit(0);
      }));
  builder.setup([path, window](shell::App& app) -> shell::Result<> {
    if (window) {
      shell::WindowOptions wanted;
      wanted.label = "main";
      wanted.title = "Instance host";
      wanted.inner_size = {480, 320};
      auto blank = url::basic_url_parse("about:blank");
      if (!blank) return shell::Error{"about:blank"};
      wanted.start_url = std::move(blank).value();
      if (auto made = app.create_window(std::move(wanted)); !made) return made.error();
    }
    record(path, {{"event", "ready"}});
    return shell::Ok{};
  });

  shell::Context context;
  context.identity.identifier = identifier;
  context.identity.product_name = "Instance host";
  std::unique_ptr<shell::Platform> platform;
  if (window)
    platform = shell::gtk::make_platform();
  else
    platform = std::make_unique<shell::testing::TestPlatform>();
  auto built = builder.build(std::move(context), std::move(platform));
  if (!built) return 3;
  return built.value().run();
}
