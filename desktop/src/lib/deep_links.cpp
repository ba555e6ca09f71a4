#include <nlohmann/json.hpp>

#include "shell/log.h"
#include "vantrel/desktop.h"

namespace vantrel {

shell::Result<std::vector<url::Url>> parse_deep_link_payload(std::string_view payload) {
  // The JSON reader takes a zero byte for the end of its input, so text after one would pass
  // unread; JSON text never holds one.
  if (payload.find('\0') != std::string_view::npos) return shell::Error{"it holds a zero byte"};
  // The reader would also pass a byte-order mark before the array; JSON white space is all that
  // may come first.
  const auto first = payload.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || payload[first] != '[')
    return shell::Error{"it does not start with an array"};

  const auto document = nlohmann::json::parse(payload, nullptr, false);
  if (document.is_discarded() || !document.is_array()) return shell::Error{"it is no JSON array"};

  std::vector<url::Url> urls;
  urls.reserve(document.size());
  for (const auto& element : document) {
    if (!element.is_string()) return shell::Error{"an element is no string"};
    auto parsed = url::basic_url_parse(element.get_ref<const std::string&>());
    if (!parsed) return shell::Error{"an element is no absolute URL: " + parsed.error().reason};
    urls.push_back(std::move(parsed).value());
  }
  return urls;
}

void on_deep_link_urls(const shell::App& app, std::string_view payload) {
  const auto urls = parse_deep_link_payload(payload);
  if (!urls) {
    shell::log::debug("deep-link notification ignored: " + urls.error().message);
    return;
  }
  for (const url::Url& link : *urls)
    complete_sign_in(app, link);
}

void on_second_instance(shell::App& app, std::vector<std::string> arguments,
                        std::string working_directory) {
  (void)working_directory;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    auto parsed = url::basic_url_parse(arguments[i]);
    if (parsed) complete_sign_in(app, *parsed);
  }
  if (const auto main = find_main_window(app))
    shell::log::if_failed(focus_window(*main), "main window not focused for a later launch");
}

}  // namespace vantrel
