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

// "[" + JSON strings joined by "," + "]".
[[nodiscard]] std::string encode_payload(const std::vector<url::Url>& urls);

class DeepLink : public Service {
 public:
  std::string_view group() const override { return "deep-link"; }
  void initialise(App& app) override;
  void loop_started(App& app) override;
  std::optional<CommandResult> call(App& app, std::string_view command, const nlohmann::json& args,
                                    const Admission& admission) override;

  // Subscribes to the open-URL notification; handlers run on the emitting thread.
  ListenerId on_open_url(App& app, EventHandler handler);
  // Emits the notification for `urls` and records them as the current list (main thread).
  void deliver(App& app, std::vector<url::Url> urls);
  [[nodiscard]] const std::vector<std::string>& schemes() const { return schemes_; }
  [[nodiscard]] std::vector<url::Url> current() const;

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<url::Url> current_;
};

[[nodiscard]] std::unique_ptr<Service> service();

}  // namespace shell::deep_link
