#pragma once
// Builds an application on the test platform with the test thread as its main thread.

#include <memory>
#include <utility>

#include "shell/app.h"
#include "shell/testing/test_platform.h"
#include "url/url.h"

namespace shell::test {

inline url::Url parse(std::string_view text) {
  return url::basic_url_parse(text).value();
}

inline Context named_context(std::string name = "Vantrel") {
  Context context;
  context.identity.product_name = std::move(name);
  return context;
}

struct Harness {
  testing::TestPlatform& platform;
  Application application;
  [[nodiscard]] App app() const { return application.handle(); }
};

// Built and started, with the set-up step and the services' loop_started done.
inline Harness start(Builder& builder, Context context = named_context()) {
  auto owned = std::make_unique<testing::TestPlatform>();
  testing::TestPlatform& platform = *owned;
  Harness h{platform, builder.build(std::move(context), std::move(owned)).value()};
  h.platform.start_loop_here(h.application);
  return h;
}

inline WindowOptions window_options(std::string label,
                                    std::string_view start = "https://app.example/") {
  WindowOptions options;
  options.label = std::move(label);
  options.start_url = parse(start);
  return options;
}

}  // namespace shell::test
