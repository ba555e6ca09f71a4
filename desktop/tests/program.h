#pragma once
// The program assembled as run_application assembles it, built on the in-process test platform.
// The test thread plays the main thread. Each program gets an identifier of its own, so its
// instance socket never meets another test's or a running Vantrel's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/testing/test_platform.h"
#include "vantrel/desktop.h"

namespace vantrel::testing {

using shell::testing::Request;
using shell::testing::TestPlatform;

inline std::string unique_identifier() {
  static std::atomic<unsigned> counter{0};
  return "com.vantrel.desktop.test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

inline url::Url parse(std::string_view text) {
  auto parsed = url::basic_url_parse(text);
  if (!parsed) {
    ADD_FAILURE() << "test URL does not parse: " << text;
    return {};
  }
  return std::move(parsed).value();
}

class Program {
 public:
  explicit Program(std::vector<std::string> arguments = {"vantrel-desktop"}) {
    auto platform = std::make_unique<TestPlatform>();
    platform_ = platform.get();
    shell::Context context = make_context();
    context.identity.identifier = unique_identifier();
    auto built = assemble_application()
                     .arguments(std::move(arguments))
                     .build(std::move(context), std::move(platform));
    if (!built) {
      ADD_FAILURE() << "build failed: " << built.error().message;
      std::abort();
    }
    application_.emplace(std::move(built).value());
    platform_->start_loop_here(*application_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { platform_->end_loop(); }

  [[nodiscard]] shell::App app() const { return application_->handle(); }
  [[nodiscard]] TestPlatform& platform() const { return *platform_; }

  [[nodiscard]] std::vector<std::string> opened() const {
    std::vector<std::string> urls;
    for (const Request& request : platform_->requests())
      if (request.kind == Request::Kind::open_uri) urls.push_back(request.url);
    return urls;
  }
  // Requests of kinds other than open_uri, in order.
  [[nodiscard]] std::vector<Request> window_requests() const {
    std::vector<Request> out;
    for (const Request& request : platform_->requests())
      if (request.kind != Request::Kind::open_uri) out.push_back(request);
    return out;
  }

  // Plays the web app starting a sign-in; returns the challenge the browser was sent.
  [[nodiscard]] std::string start_sign_in_from_page(std::string_view provider = "google") {
    platform_->clear_requests();
    const std::string start =
        "https://app.vantrel.com/api/auth/oauth/" + std::string(provider) + "/start";
    EXPECT_FALSE(platform_->page_navigates("main", parse(start)));
    const auto urls = opened();
    if (urls.size() != 1) {
      ADD_FAILURE() << "expected one URL for the browser, got " << urls.size();
      return {};
    }
    const std::string prefix = start + "?desktop=";
    EXPECT_EQ(urls[0].substr(0, prefix.size()), prefix);
    platform_->clear_requests();
    return urls[0].substr(prefix.size());
  }

 private:
  TestPlatform* platform_ = nullptr;
  std::optional<shell::Application> application_;
};

}  // namespace vantrel::testing
