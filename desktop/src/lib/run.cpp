#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/gtk_platform.h"
#include "shell/platform.h"
#include "vantrel/desktop.h"

namespace vantrel {
namespace {

// The GTK platform, except that a display that cannot be opened is the user's mistake, not the
// program's: one line and status 1, as other GTK programs end, rather than an abort and a core
// dump. The launch has initialised its services by then (a second launch has forwarded and
// ended), and they are released as after any run.
class DisplayRequired final : public shell::Platform {
 public:
  explicit DisplayRequired(std::unique_ptr<shell::Platform> platform)
      : platform_(std::move(platform)) {}

  void settle_environment() override { platform_->settle_environment(); }
  void quit(int status) override { platform_->quit(status); }
  void wake() override {
    if (started_) platform_->wake();
  }
  [[nodiscard]] shell::Result<> start(shell::PlatformHost& host) override {
    shell::Result<> started = platform_->start(host);
    if (started) {
      started_ = true;
      return started;
    }
    const std::string line = message(host.context().identity.product_name, started.error().message);
    std::fprintf(stderr, "%s\n", line.c_str());
    return shell::Ok{};  // run() ends at once, with status 1
  }
  [[nodiscard]] int run() override { return started_ ? platform_->run() : 1; }
  [[nodiscard]] shell::Result<> create_window(const shell::WindowOptions& options) override {
    if (!started_) return shell::Error{"no display"};
    return platform_->create_window(options);
  }
  void navigate(std::string_view label, const url::Url& target) override {
    if (started_) platform_->navigate(label, target);
  }
  void restore(std::string_view label) override {
    if (started_) platform_->restore(label);
  }
  void focus(std::string_view label) override {
    if (started_) platform_->focus(label);
  }
  void close(std::string_view label) override {
    if (started_) platform_->close(label);
  }
  void set_activation_token(std::optional<std::string> token) override {
    if (started_) platform_->set_activation_token(std::move(token));
  }
  [[nodiscard]] shell::Result<> open_uri(const std::string& uri) override {
    if (!started_) return shell::Error{"no display"};
    return platform_->open_uri(uri);
  }

 private:
  [[nodiscard]] static std::string message(const std::string& product, const std::string& reason) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool none = (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0');
    if (none) return product + ": no display to open (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    std::string named;
    if (wayland != nullptr && *wayland != '\0') named += std::string("WAYLAND_DISPLAY=") + wayland;
    if (x11 != nullptr && *x11 != '\0')
      named += (named.empty() ? "DISPLAY=" : ", DISPLAY=") + std::string(x11);
    return product + ": " + reason + " (" + named + ")";
  }

  std::unique_ptr<shell::Platform> platform_;
  bool started_ = false;
};

}  // namespace

void run_application() {
  auto platform = std::make_unique<DisplayRequired>(shell::gtk::make_platform());
  const int status = assemble_application().run(make_context, std::move(platform));
  // The shell has released its services by now; the process ends with the loop's status.
  std::exit(status);
}

}  // namespace vantrel
