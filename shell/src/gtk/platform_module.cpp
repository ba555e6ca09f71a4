// The GTK platform lives in a module of its own, loaded when the platform is first needed. A
// launch that only forwards its arguments to the running instance then never maps GTK and
// WebKit, whose loading and start-up code cost far more than the whole hand-off.

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/library.h"
#include "shell/fatal.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/threads.h"

namespace shell::gtk {
namespace {

// The module's entry point: makes the platform, told which environment variables were set for
// this process only (see own_environment).
using MakePlatform = void (*)(std::unique_ptr<Platform>*, const std::vector<std::string>*);

// Found through the executable's run path: next to the build's libraries, or the installed
// program's private library folder.
constexpr const char* kModuleName = "libshell-gtk.so";
constexpr const char* kEntryPoint = "shell_gtk_make_platform";

// Rendering settings for this process. The window shows nothing but one web view, which paints
// without the GPU: GL in this process, GTK's renderer or WebKit's DMA-BUF hand-over, would only
// add start-up time and memory (on software GL, a third of the time to the first page and tens
// of MiB). They do not keep Mesa out: WebKit still initialises EGL in this process and in the web
// process (about 29 MiB of Mesa and LLVM each; in the web process its loading comes before the
// first request), and fails without it. Settings the user made still win, and what we set is
// kept from the programs we hand URLs to.
constexpr std::pair<const char*, const char*> own_environment[] = {
    {"GSK_RENDERER", "cairo"},
    {"GDK_DEBUG", "gl-disable"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
};

// Stands in for the GTK platform until it is needed, then hands every call on to it.
class DeferredPlatform final : public Platform {
 public:
  void settle_environment() override {
    std::lock_guard lock(mutex_);
    if (environment_settled_) return;
    environment_settled_ = true;
    for (const auto& [name, value] : own_environment) {
      if (std::getenv(name) != nullptr) continue;
      ::setenv(name, value, 1);
      set_environment_.emplace_back(name);
    }
  }

  Result<> start(PlatformHost& host) override {
    require_main_thread(&host, "Platform::start");
    if (auto loaded = load(); !loaded) return loaded;
    return loaded_platform()->start(host);
  }
  int run() override { return started("Platform::run").run(); }
  // quit and wake may come from any thread, also before the module is loaded.
  void quit(int status) override {
    if (Platform* platform = loaded_platform()) platform->quit(status);
  }
  void wake() override {
    if (Platform* platform = loaded_platform()) platform->wake();
  }
  Result<> create_window(const WindowOptions& options) override {
    Platform* platform = loaded_platform();
    if (platform == nullptr) return Error{"no window before the GTK platform has started"};
    return platform->create_window(options);
  }
  void navigate(std::string_view web_view_label, const url::Url& target) override {
    started("Platform::navigate").navigate(web_view_label, target);
  }
  void restore(std::string_view window_label) override {
    started("Platform::restore").restore(window_label);
  }
  void focus(std::string_view window_label) override {
    started("Platform::focus").focus(window_label);
  }
  void close(std::string_view window_label) override {
    started("Platform::close").close(window_label);
  }
  void set_activation_token(std::optional<std::string> token) override {
    started("Platform::set_activation_token").set_activation_token(std::move(token));
  }
  Result<> open_uri(const std::string& uri) override {
    if (auto loaded = load(); !loaded) return loaded;
    return loaded_platform()->open_uri(uri);
  }

 private:
  [[nodiscard]] Platform* loaded_platform() const {
    return platform_.load(std::memory_order_acquire);
  }
  // The platform for a call that only a started one can take: asked before start, the core
  // has broken its order, which no result could report.
  [[nodiscard]] Platform& started(std::string_view call) const {
    Platform* platform = loaded_platform();
    if (platform == nullptr) fatal("GTK platform: called before Platform::start", call);
    return *platform;
  }

  // Loads the module once; callers on several threads wait for the one load.
  [[nodiscard]] Result<> load() {
    std::lock_guard lock(mutex_);
    if (owned_) return Ok{};
    // Never unloaded: GTK and WebKit cannot be. Their threads (JavaScriptCore's among them) and
    // registered types outlive any platform object, and would run unmapped code.
    auto module = base::Library::open(kModuleName, base::Library::Unload::never,
                                      base::Library::Binding::as_built);
    if (!module) return module.error();
    auto make = module->function<MakePlatform>(kEntryPoint);
    if (!make) return make.error();
    (*make)(&owned_, &set_environment_);
    if (!owned_) return Error{"the GTK platform module made no platform"};
    module_ = std::move(module).value();
    platform_.store(owned_.get(), std::memory_order_release);
    return Ok{};
  }

  std::mutex mutex_;
  bool environment_settled_ = false;
  std::vector<std::string> set_environment_;  // names from own_environment that we set
  std::optional<base::Library> module_;
  std::unique_ptr<Platform> owned_;
  std::atomic<Platform*> platform_{nullptr};
};

}  // namespace

std::unique_ptr<Platform> make_platform() {
  return std::make_unique<DeferredPlatform>();
}

}  // namespace shell::gtk
