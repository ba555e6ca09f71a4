#pragma once
// The user's side of a platform's windows, for tests that hold every platform to the same rules:
// what a person at the desktop can do to a window (minimise it, hide it) and what they see of it.
// Every call is made on the application's main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform.h"

namespace shell::contract {

struct WindowLook {
  bool exists = false;
  bool visible = false;  // shown by the program (minimised counts as shown)
  bool minimized = false;
  bool focused = false;  // the active window
  // The activation token the window last came forward with, as the desktop saw it. A presentation
  // without one may leave an earlier one standing, so tests compare with fresh tokens only.
  std::optional<std::string> token;
  // False while the platform's own idea of the window and the desktop's still differ (a change
  // on its way); a test looks again.
  bool settled = true;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual void minimize(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  [[nodiscard]] virtual WindowLook look(std::string_view label) = 0;
  // Asks the desktop for something it answers in turn, through `label`'s window; once the
  // returned check holds, the desktop has acted on everything asked of it before.
  [[nodiscard]] virtual std::function<bool()> round_trip(std::string_view label) = 0;
};

// A platform to test, and the desktop it shows its windows on.
struct Subject {
  std::unique_ptr<Platform> platform;
  std::unique_ptr<Desktop> desktop;
};

struct PlatformKind {
  const char* name;
  Subject (*make)();
};

extern const PlatformKind recording_platform;
extern const PlatformKind gtk_platform;

}  // namespace shell::contract
