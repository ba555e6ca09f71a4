/*
 * Picks the links with a configured scheme out of the program's arguments, emits them as one event
 * and keeps them for later queries. initialise has to run before loop_started, which matches
 * against the schemes it loads. The kept list is replaced whole by each delivery and is guarded by
 * the mutex.
 */
#include "shell/services/deep_link.h"

#include <algorithm>

#include "base/ascii.h"

namespace shell::deep_link {

namespace {

// "deep-link" -> "desktop" -> "schemes": the strings of that array; anything else is ignored.
std::vector<std::string> configured_schemes(const nlohmann::json* configuration) {
  std::vector<std::string> schemes;
  if (!configuration || !configuration->is_object()) return schemes;
  auto desktop = configuration->find("desktop");
  if (desktop == configuration->end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const nlohmann::json& scheme : *list) {
    if (!scheme.is_string()) continue;
    std::string name = scheme.get<std::string>();
    // Lower case to match parsed URLs, whose schemes the URL standard lower-cases; the comparison
    // in loop_started is exact.
    std::transform(name.begin(), name.end(), name.begin(), base::ascii_lower);
    schemes.push_back(std::move(name));
  }
  return schemes;
}

}  // namespace

std::string encode_payload(const std::vector<url::Url>& urls) {
  std::string payload = "[";
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i != 0) payload += ',';
    // The replace handler puts a substitute character for invalid UTF-8, where the default one
    // would throw.
    payload += nlohmann::json(url::serialize(urls[i]))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  payload += ']';
  return payload;
}

Launch DeepLink::initialise(App& app) {
  schemes_ = configured_schemes(app.context().service_configuration("deep-link"));
  return Launch::goes_on();
}

void DeepLink::loop_started(App& app) {
  const std::vector<std::string>& arguments = app.arguments();
  std::vector<url::Url> links;
  // Argument 0 is the program itself.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    auto parsed = url::basic_url_parse(arguments[i]);
    if (!parsed) continue;
    if (std::find(schemes_.begin(), schemes_.end(), parsed->scheme) == schemes_.end()) continue;
    links.push_back(std::move(parsed).value());
  }
  // Without a matching link no event is sent and the kept list stays as it was.
  if (!links.empty()) deliver(app, std::move(links));
}

std::optional<CommandResult> DeepLink::call(App& app, std::string_view command,
                                            const nlohmann::json& args,
                                            const Admission& admission) {
  (void)app, (void)args, (void)admission;
  // Nothing means the command is not known here, which differs from the empty array given when
  // there are no links.
  if (command != "get_current") return std::nullopt;
  nlohmann::json list = nlohmann::json::array();
  for (const url::Url& link : current())
    list.push_back(url::serialize(link));
  return CommandResult(std::move(list));
}

ListenerId DeepLink::on_open_url(const App& app, EventHandler handler) {
  return app.listen(std::string(open_url_event), std::move(handler));
}

void DeepLink::deliver(const App& app, std::vector<url::Url> urls) {
  // The payload is built before the list is moved away, and emitted before the lock is taken, so a
  // handler that calls current() does not wait on a mutex held here.
  app.emit(open_url_event, encode_payload(urls));
  std::lock_guard lock(mutex_);
  current_ = std::move(urls);
}

std::vector<url::Url> DeepLink::current() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can walk it after the lock is released.
  return current_;
}

std::unique_ptr<Service> service() {
  return std::make_unique<DeepLink>();
}

}  // namespace shell::deep_link
