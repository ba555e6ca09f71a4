// The GTK platform lives in a module of its own, loaded when the platform is first needed. A
// launch that only forwards its arguments to the running instance then never maps GTK and
// WebKit, whose loading and start-up code cost far more than the whole hand-off.

#include <dlfcn.h>

#include <memory>
#include <string>

#include "shell/gtk/gtk_platform.h"

namespace shell::gtk {
namespace {

using MakePlatform = void (*)(std::unique_ptr<Platform>*);

// Found through the executable's run path: next to the build's libraries, or the installed
// program's private library folder.
constexpr const char* kModuleName = "libshell-gtk.so";
constexpr const char* kEntryPoint = "shell_gtk_make_platform";

Error loader_error() {
  const char* reason = dlerror();
  return Error{reason ? reason : "the dynamic loader gave no reason"};
}

struct ModuleCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

// Stands in for the GTK platform until it is needed, then hands every call on to it.
class DeferredPlatform final : public Platform {
 public:
  ~DeferredPlatform() override {
    // The platform's code lives in the module: destroy it before the module goes.
    platform_.reset();
  }

  Result<> start(PlatformHost& host) override {
    if (auto loaded = load(); !loaded) return loaded;
    return platform_->start(host);
  }
  int run() override { return platform_->run(); }
  void quit(int status) override {
    if (platform_) platform_->quit(status);
  }
  void wake() override {
    if (platform_) platform_->wake();
  }
  Result<> create_window(const WindowSpec& spec) override { return platform_->create_window(spec); }
  void navigate(std::string_view web_view_label, const url::Url& target) override {
    platform_->navigate(web_view_label, target);
  }
  void restore(std::string_view window_label) override { platform_->restore(window_label); }
  void focus(std::string_view window_label) override { platform_->focus(window_label); }
  void close(std::string_view window_label) override { platform_->close(window_label); }
  void set_activation_token(std::optional<std::string> token) override {
    platform_->set_activation_token(std::move(token));
  }
  Result<> open_uri(const std::string& uri) override {
    if (auto loaded = load(); !loaded) return loaded;
    return platform_->open_uri(uri);
  }

 private:
  [[nodiscard]] Result<> load() {
    if (platform_) return Ok{};
    std::unique_ptr<void, ModuleCloser> module(dlopen(kModuleName, RTLD_NOW | RTLD_LOCAL));
    if (!module) return loader_error();
    auto make = reinterpret_cast<MakePlatform>(dlsym(module.get(), kEntryPoint));
    if (!make) return loader_error();
    make(&platform_);
    if (!platform_) return Error{"the GTK platform module made no platform"};
    module_ = std::move(module);
    return Ok{};
  }

  std::unique_ptr<void, ModuleCloser> module_;  // declared first: it outlives the platform
  std::unique_ptr<Platform> platform_;
};

}  // namespace

std::unique_ptr<Platform> make_platform() {
  return std::make_unique<DeferredPlatform>();
}

}  // namespace shell::gtk
