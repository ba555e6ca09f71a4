#pragma once
// Windows with one web view under one label, and the hooks a program attaches to them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/error.h"
#include "url/url.h"

namespace shell {

namespace detail {
struct Runtime;
}

struct Size {
  double width = 0, height = 0;  // logical units
  bool operator==(const Size&) const = default;
};

// Who started a navigation: the user (a click or key in the window, and the redirects that
// follow one) or the page by itself (script, a frame's source, a refresh) or the program.
enum class Initiator { page, user };
// Which document a navigation is for, as far as the shell knows when it asks. WebKit does not say
// when a navigation starts; once a load has its response (or has failed before one), the top
// page's is known as such.
enum class FrameKnown { not_yet, top_level };

struct NavigationRequest {
  url::Url target;
  Initiator initiator = Initiator::page;
  FrameKnown frame = FrameKnown::not_yet;
};

enum class NavigationVerdict {
  go_ahead,
  cancel,
  // Let the load go on until it is known whose it is: a frame's is stopped before its request
  // (WindowOptions::frame_sources) and the hook is asked again, with FrameKnown::top_level, for
  // the top page's, at its response or its failure, before anything of it is shown. Where the
  // frame rule is not in force, this is cancel.
  until_top_level_known,
};

// Asked before each navigation of a web view, top-level and in frames.
using NavigationHook = std::function<NavigationVerdict(const NavigationRequest&)>;

// Told of each page request for a new window. The shell never makes one: the request ends with
// the handler.
using NewWindowHandler = std::function<void(const NavigationRequest&)>;

// Where frames may load documents from: http(s) documents of any other origin are stopped in a
// frame before their request. The hook should let frames go ahead only to these.
struct FrameSource {
  std::string scheme;                 // "http" or "https"
  std::string host;                   // as serialized
  std::optional<std::uint16_t> port;  // none: any port
  bool operator==(const FrameSource&) const = default;
};

// A reference to a window by label. It may outlive the window; requests for a window that has
// gone do nothing. Requests made off the main thread are queued and carried out on it in order.
class Window {
 public:
  Window(std::shared_ptr<detail::Runtime> runtime, std::string label)
      : runtime_(std::move(runtime)), label_(std::move(label)) {}
  [[nodiscard]] const std::string& label() const { return label_; }
  // Unminimize when minimised; otherwise nothing.
  [[nodiscard]] Result<> restore() const;
  // Bring to front and activate, only when not minimised and visible.
  [[nodiscard]] Result<> focus() const;
  [[nodiscard]] Result<> close() const;

 private:
  std::shared_ptr<detail::Runtime> runtime_;
  std::string label_;
};

class WebView {
 public:
  WebView(std::shared_ptr<detail::Runtime> runtime, std::string label, std::string window_label)
      : runtime_(std::move(runtime)),
        label_(std::move(label)),
        window_label_(std::move(window_label)) {}
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] const std::string& window_label() const { return window_label_; }
  [[nodiscard]] Window window() const { return Window(runtime_, window_label_); }
  // Loads `target` as a new page.
  [[nodiscard]] Result<> navigate(const url::Url& target) const;

 private:
  std::shared_ptr<detail::Runtime> runtime_;
  std::string label_;
  std::string window_label_;
};

// Whether a window's size and maximised state carry over to the next run. The platform keeps them
// in the user's state folder, under the application's identifier.
enum class WindowMemory { none, size_and_maximized };
// Spell checking of the web view's text fields.
enum class SpellChecking { off, user_languages };

// What a platform is asked to create.
struct WindowOptions {
  std::string label;  // of the window and of its one web view
  url::Url start_url;
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  // A remembered size replaces inner_size, kept within min_inner_size and the screen.
  WindowMemory memory = WindowMemory::none;
  SpellChecking spell_checking = SpellChecking::off;
  NavigationHook on_navigation;    // unset: every navigation goes ahead
  NewWindowHandler on_new_window;  // unset: refuse
  // Empty: no frame rule, and until_top_level_known cancels.
  std::vector<FrameSource> frame_sources;
  // Origins whose pages may show desktop notifications (granted up front, without a prompt);
  // every other origin and frame is denied. Empty: no page may.
  std::vector<url::Url> notification_origins;
  // Origins whose pages may ask for the camera, the microphone and the location: the user is
  // asked once per device for the run. Every other origin and frame is refused without a word.
  std::vector<url::Url> device_origins;
  // Who the window's own prompts and the page's dialogs speak for; empty: the application's
  // product name.
  std::string product_name;
  // How long a top-level load may wait for its response before the window shows it as timed out.
  std::chrono::milliseconds load_timeout{std::chrono::seconds(30)};
};

}  // namespace shell
