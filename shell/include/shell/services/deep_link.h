#pragma once
// URLs of the program's own schemes, delivered by the system, become the open-URL notification.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "url/url.h"

namespace shell::deep_link {

inline constexpr std::string_view open_url_event = "deep-link://new-url";

// The notification's payload: "[" + the URLs' serializations as JSON strings joined by "," +
// "]", with no white space; "[]" for none.
[[nodiscard]] std::string encode_payload(const std::vector<url::Url>& urls);

// Reads its schemes from the "deep-link" service configuration ("desktop" -> "schemes") when
// initialised. Once the loop runs it delivers the first launch's own arguments that are URLs of
// those schemes, as one notification. Its bridge command "get_current" answers the current list.
class DeepLink : public Service {
 public:
  std::string_view group() const override { return "deep-link"; }
  Launch initialise(App& app) override;
  void loop_started(App& app) override;
  std::optional<CommandResult> call(App& app, std::string_view command, const nlohmann::json& args,
                                    const Admission& admission) override;

  // Subscribes to the open-URL notification; handlers run on the emitting thread.
  ListenerId on_open_url(const App& app, EventHandler handler);
  // Emits the notification for `urls`, then records them as the current list (main thread).
  void deliver(const App& app, std::vector<url::Url> urls);
  [[nodiscard]] const std::vector<std::string>& schemes() const { return schemes_; }
  [[nodiscard]] std::vector<url::Url> current() const;

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<url::Url> current_;
};

[[nodiscard]] std::unique_ptr<Service> service();

}  // namespace shell::deep_link
