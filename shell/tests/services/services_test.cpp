// The deep-link service and the external opener on the in-process test platform.

#include <gtest/gtest.h>

#include "shell/services/deep_link.h"
#include "shell/services/opener.h"
#include "shell/testing/test_platform.h"
#include "url/url.h"

namespace {

using nlohmann::json;
using shell::testing::Request;
using shell::testing::TestPlatform;

// Takes the value without checking the result, so it is meant for texts that are known to parse.
url::Url parse(std::string_view text) {
  return url::basic_url_parse(text).value();
}

// The label has to be "main": the tests address their page calls to that name, and the opener's
// grant lists it as the window it covers.
shell::WindowOptions window_at(std::string_view page) {
  shell::WindowOptions options;
  options.label = "main";
  options.start_url = parse(page);
  return options;
}

// Keeps a reference to the platform beside the application, because ownership of the platform goes
// into the build and the tests still need to script it and read its requests.
struct Started {
  TestPlatform& platform;
  shell::Application application;
  [[nodiscard]] shell::App app() const { return application.handle(); }
};

// The reference is taken before the pointer is moved into the build, since the moved-from pointer
// is null afterwards. The loop is started before returning, so a test can look at what the launch
// delivered straight away.
Started start(shell::Builder& builder, shell::Context context) {
  auto owned = std::make_unique<TestPlatform>();
  TestPlatform& platform = *owned;
  Started s{platform, builder.build(std::move(context), std::move(owned)).value()};
  s.platform.start_loop_here(s.application);
  return s;
}

// One scheme is written with a capital so that the tests can see it come back as "other" and match
// "other:x".
shell::Context deep_link_context() {
  shell::Context context;
  context.identity.product_name = "Test";
  context.service_configuration_map.emplace(
      "deep-link", json::parse(R"({"desktop": {"schemes": ["vantrel", "Other"]}})"));
  return context;
}

TEST(DeepLinkPayload, IsCompactJsonOfTheSerializations) {
  EXPECT_EQ(shell::deep_link::encode_payload({}), "[]");
  // The existing escape %20 must come through as it is, neither decoded nor escaped a second time.
  EXPECT_EQ(shell::deep_link::encode_payload({parse("vantrel://auth?code=a%20b")}),
            R"(["vantrel://auth?code=a%20b"])");
  // Quotes and backslashes survive an opaque path and must be escaped; non-ASCII input is
  // percent-encoded by serialization, so the payload stays ASCII.
  const std::vector<url::Url> urls = {parse("mailto:\"x\"\\y@example.com"),
                                      parse("vantrel://auth?code=é&x=\"")};
  // The two URLs take different routes: the quote in the mailto path stays raw and becomes \" in
  // the JSON, while the quote in the query is already %22 and needs no JSON escape.
  const std::string payload = shell::deep_link::encode_payload(urls);
  EXPECT_EQ(payload, R"(["mailto:\"x\"\\y@example.com","vantrel://auth?code=%C3%A9&x=%22"])");
  // Decoding the payload again shows that the escaping loses nothing and that the order of the
  // URLs is kept.
  const json decoded = json::parse(payload);
  ASSERT_EQ(decoded.size(), 2u);
  for (std::size_t i = 0; i < urls.size(); ++i)
    EXPECT_EQ(decoded[i].get<std::string>(), url::serialize(urls[i]));
}

// Records every open-URL notification, subscribed in the set-up step as a program does.
struct Notifications {
  std::vector<std::string> payloads;
  // The returned step and the handler it subscribes both hold this object's address, so it must
  // outlive the application. The tests declare it before the builder and the started application,
  // which makes it the last to be destroyed.
  shell::SetupStep setup() {
    return [this](shell::App& app) -> shell::Result<> {
      (void)app.service<shell::deep_link::DeepLink>().on_open_url(
          app, [this](std::string_view payload) { payloads.emplace_back(payload); });
      return shell::Ok{};
    };
  }
};

TEST(DeepLinkService, EmitsTheFirstLaunchsOwnLinksOnceTheLoopRuns) {
  Notifications seen;
  shell::Builder builder;
  builder.service(shell::deep_link::service())
      .setup(seen.setup())
      .arguments({"vantrel://as-program-path", "vantrel://auth?code=1", "https://app.example/",
                  "not a url", "README.md", "VANTREL://Host/p", "other:x", "vantrel:opaque"});
  Started s = start(builder, deep_link_context());
  auto& deep_link = s.app().service<shell::deep_link::DeepLink>();
  EXPECT_EQ(deep_link.schemes(), (std::vector<std::string>{"vantrel", "other"}));
  const char* expected =
      R"(["vantrel://auth?code=1","vantrel://Host/p","other:x","vantrel:opaque"])";
  // A vector of one string: the four links arrive together in a single notification, not one each.
  EXPECT_EQ(seen.payloads, std::vector<std::string>{expected});
  // The current list answers the service's own command.
  shell::App app = s.app();
  // Calls the service directly, so no page permission is involved.
  auto current = deep_link.call(app, "get_current", json::object(), {});
  // Two layers are checked: the call succeeded, and it carries a value.
  ASSERT_TRUE(current && current->has_value());
  EXPECT_EQ(current->value().dump(), expected);
  EXPECT_FALSE(deep_link.call(app, "unknown", json::object(), {}));
}

// Schemes are compared whole, so "vantrel-not" does not match "vantrel", and a bare "vantrel"
// without a colon is no URL. The second round has no deep-link configuration at all, and the build
// must still succeed.
TEST(DeepLinkService, StaysSilentWithoutLinksOfItsSchemes) {
  for (bool configured : {true, false}) {
    Notifications seen;
    shell::Builder builder;
    builder.service(shell::deep_link::service())
        .setup(seen.setup())
        .arguments({"/usr/bin/app", "https://app.example/", "vantrel-not://x", "vantrel"});
    shell::Context context = configured ? deep_link_context() : shell::Context{};
    Started s = start(builder, std::move(context));
    EXPECT_TRUE(seen.payloads.empty()) << configured;
    // Delivering an empty list still notifies, with "[]".
    s.app().service<shell::deep_link::DeepLink>().deliver(s.app(), {});
    EXPECT_EQ(seen.payloads, std::vector<std::string>{"[]"}) << configured;
  }
}

// The context grants no commands, so a page is refused the same command that answers when the
// program calls the service itself.
TEST(DeepLinkService, ItsCommandIsRefusedToPages) {
  shell::Builder builder;
  builder.service(shell::deep_link::service());
  Started s = start(builder, deep_link_context());
  ASSERT_TRUE(s.app().create_window(window_at("app://localhost/")));
  auto answer = s.platform.page_calls("main", "deep-link.get_current");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Command deep-link.get_current not allowed by ACL");
}

// The program's grant: open-URL for the main window's pages on one origin, with the URL scope.
shell::Context opener_context() {
  shell::Context context;
  context.identity.product_name = "Test";
  shell::Grant grant;
  grant.remote_urls = {"https://app.example/*"};
  grant.windows = {"main"};
  grant.scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  grant.scope.deny = {"https://blocked.example/*"};
  context.permissions.allowed_commands["opener.open_url"] = {grant};
  return context;
}

TEST(OpenerCommand, OpensAdmittedUrlsAndRefusesTheRest) {
  shell::Builder builder;
  builder.service(shell::opener::service());
  Started s = start(builder, opener_context());
  ASSERT_TRUE(s.app().create_window(window_at("https://app.example/")));
  // Empties the record after the window is made, so the comparison at the end covers only what the
  // page calls cause.
  s.platform.clear_requests();

  // Where a url holds a NUL, the explicit length of 22 counts the 20 characters before it, the NUL
  // and the "x"; without it the string would end at the NUL.
  struct Case {
    json args;
    std::optional<std::string> refusal;  // nullopt: opened, answered null
    std::string opened = {};             // what was handed on, when not the url itself
  } cases[] = {
      // Handed on as our parser serializes it, and judged in that form.
      {{{"url", "HTTPS://Example.COM/a b?q=é"}},
       std::nullopt,
       "https://example.com/a%20b?q=%C3%A9"},
      {{{"url", "https:example.com"}}, std::nullopt, "https://example.com/"},
      // A NUL or another control would be cut or dropped on the way; text that does not parse,
      // or reads as a URL outside the scope, opens nothing.
      {{{"url", std::string("https://example.com/\0x", 22)}},
       "Not allowed to open url " + std::string("https://example.com/\0x", 22)},
      {{{"url", "https://example.com/\nx"}}, "Not allowed to open url https://example.com/\nx"},
      {{{"url", "https://exa mple.com/"}}, "Not allowed to open url https://exa mple.com/"},
      {{{"url", "https://"}}, "Not allowed to open url https://"},
      {{{"url", "//example.com/"}}, "Not allowed to open url //example.com/"},
      {{{"url", " file:///etc/passwd"}}, "Not allowed to open url  file:///etc/passwd"},
      {{{"url", "https://example.com/a%20b?q=%C3%A9"}}, std::nullopt},
      {{{"url", "http://example.com/"}}, std::nullopt},
      {{{"url", "mailto:someone@example.com"}}, std::nullopt},
      {{{"url", "tel:+15550100"}}, std::nullopt},
      {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {{{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
      {{{"url", "ftp://example.com/"}}, "Not allowed to open url ftp://example.com/"},
      {{{"url", "https://blocked.example/x"}}, "Not allowed to open url https://blocked.example/x"},
      {{{"url", ""}}, "Not allowed to open url "},
      {json::object(), "open_url needs a url string"},
      {{{"url", 5}}, "open_url needs a url string"},
      {{{"url", nullptr}}, "open_url needs a url string"},
  };
  // Filled in case order and compared as a whole at the end, so a refused case that opened
  // something anyway would show up as an extra request.
  std::vector<Request> expected;
  for (const Case& c : cases) {
    auto answer = s.platform.page_calls("main", "opener.open_url", c.args);
    if (c.refusal) {
      ASSERT_FALSE(answer.has_value()) << c.args;
      EXPECT_EQ(answer.error(), *c.refusal);
    } else {
      ASSERT_TRUE(answer.has_value()) << c.args << answer.error();
      EXPECT_TRUE(answer.value().is_null());
      expected.push_back({Request::Kind::open_uri, "",
                          c.opened.empty() ? c.args["url"].get<std::string>() : c.opened});
    }
  }
  EXPECT_EQ(s.platform.requests(), expected);
}

// The URL is within the granted scope, so the error comes from the platform's hand-off and not
// from the permission check.
TEST(OpenerCommand, ReportsAFailedHandOffToThePage) {
  shell::Builder builder;
  builder.service(shell::opener::service());
  Started s = start(builder, opener_context());
  ASSERT_TRUE(s.app().create_window(window_at("https://app.example/")));
  s.platform.fail_open_uri(true);
  auto answer = s.platform.page_calls("main", "opener.open_url", {{"url", "https://example.com/"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "no application is registered for this URL");
  // The program's own calls get the same result, to discard or not.
  EXPECT_FALSE(shell::opener::open(s.app(), "https://example.com/"));
}

}  // namespace
