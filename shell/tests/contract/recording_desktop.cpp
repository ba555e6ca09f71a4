// The recording test platform's windows, played as the desktop would.

#include <memory>

#include "desktop.h"
#include "shell/testing/test_platform.h"

namespace shell::contract {
namespace {

// Plays the user's desktop for the contract tests by turning each action on a labelled window into
// a direct call on the recording test platform. look() reads the recorded state back, and a label
// with no window gives a default WindowLook.
class RecordingDesktop final : public Desktop {
 public:
  explicit RecordingDesktop(testing::TestPlatform& platform) : platform_(platform) {}

  void minimize(std::string_view label) override { platform_.set_minimized(label, true); }
  void hide(std::string_view label) override { platform_.set_visible(label, false); }
  WindowLook look(std::string_view label) override {
    std::optional<testing::WindowState> state = platform_.window_state(label);
    if (!state) return {};
    return {true, state->visible, state->minimized, state->focused, state->presented_with, true};
  }
  std::function<bool()> round_trip(std::string_view) override {
    return [] { return true; };  // it acts at once
  }

 private:
  testing::TestPlatform& platform_;
};

Subject make() {
  auto platform = std::make_unique<testing::TestPlatform>();
  auto desktop = std::make_unique<RecordingDesktop>(*platform);
  // The desktop refers to the platform object itself. Moving the unique_ptr does not move that
  // object, so the reference stays good while the subject holds both.
  return {std::move(platform), std::move(desktop)};
}

}  // namespace

const PlatformKind recording_platform{"recording", &make};

}  // namespace shell::contract
