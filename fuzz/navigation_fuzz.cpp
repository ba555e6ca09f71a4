// The program's URL handling as a whole, on the test platform: a navigation of the main window's
// web view (through the hook the main window installed) and a sign-in return link, both from
// arbitrary text. The first byte chooses whether a sign-in is pending first.
//
// What must hold whatever the URLs: a web page that stays in the window is an https page of the
// service origin or a trusted host, as its own serialization reads back; a
// navigation that does not stay went to the system exactly once; the verifier leaves the
// program only in the exchange URL, once, and only for a sign-in return link.

#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "shell/testing/test_platform.h"
#include "url/form_urlencoded.h"
#include "vantrel/desktop.h"

namespace {

using shell::testing::Request;
using shell::testing::TestPlatform;

constexpr std::string_view origin_text = "https://app.vantrel.com";

struct Program {
  TestPlatform* platform = nullptr;
  std::optional<shell::Application> application;

  Program() {
    auto owned = std::make_unique<TestPlatform>();
    platform = owned.get();
    shell::Context context = vantrel::make_context();
    // Parallel fuzz jobs each claim an instance socket of their own.
    context.identity.identifier = "com.vantrel.fuzz-" + std::to_string(::getpid());
    auto built = vantrel::assemble_application()
                     .arguments({"vantrel-desktop"})
                     .build(std::move(context), std::move(owned));
    FUZZ_CHECK(built.has_value());
    application.emplace(std::move(built).value());
    platform->start_loop_here(*application);
    FUZZ_CHECK(vantrel::built_in_service_origin() == origin_text);
  }
  ~Program() { platform->end_loop(); }
  [[nodiscard]] shell::App app() const { return application->handle(); }
};

Program& program() {
  // Released at exit, which removes its instance socket.
  static Program instance;
  return instance;
}

std::string s256(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0, value = 0;
  for (unsigned char c : digest) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6)
      out += alphabet[(value >> (bits -= 6)) & 63];
  }
  if (bits > 0) out += alphabet[(value << (6 - bits)) & 63];
  return out;
}

bool is_base64url_43(std::string_view text) {
  return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

// The challenge of a sign-in start URL that the program opened, or nullopt for any other URL.
std::optional<std::string> start_challenge(std::string_view opened) {
  for (std::string_view provider : vantrel::sign_in_providers) {
    const std::string prefix =
        std::string(origin_text) + "/api/auth/oauth/" + std::string(provider) + "/start?desktop=";
    if (opened.substr(0, prefix.size()) == prefix) {
      const std::string challenge(opened.substr(prefix.size()));
      FUZZ_CHECK(is_base64url_43(challenge));
      return challenge;
    }
  }
  return std::nullopt;
}

// Web pages stay only over https, on the service origin or a trusted host: never plain http,
// never a name of the local machine.
bool stays_allowed(const url::Url& target) {
  if (target.scheme == "http") return false;
  if (target.scheme != "https") return true;
  const std::string host = target.host ? url::serialize_host(*target.host) : "";
  for (std::string_view trusted : vantrel::trusted_hosts)
    if (host == trusted) return true;
  return host == "app.vantrel.com" && !target.port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Program& p = program();
  const shell::App app = p.app();
  TestPlatform& platform = *p.platform;
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto newline = rest.find('\n');
  const std::string_view navigation_text = rest.substr(0, newline);
  const std::string_view link_text =
      newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

  (void)app.state<vantrel::PendingSignIn>().take();
  platform.set_minimized("main", (flags & 4) != 0);
  platform.clear_requests();

  std::optional<std::string> challenge;  // of the verifier now pending, if any
  const auto record_starts = [&] {
    for (const Request& r : platform.requests())
      if (r.kind == Request::Kind::open_uri)
        if (auto c = start_challenge(r.url)) challenge = c;
  };

  const url::Url origin = vantrel::service_origin();
  if (flags & 1) {
    const auto start = url::basic_url_parse(
        (flags & 2) ? "/api/auth/oauth/apple/start" : "/api/auth/oauth/google/start", &origin);
    FUZZ_CHECK(start.has_value());
    FUZZ_CHECK(!platform.page_navigates("main", *start));
    record_starts();
    FUZZ_CHECK(challenge.has_value());
    platform.clear_requests();
  }

  // A navigation, resolved against the page as a link in it would be.
  const auto page = url::basic_url_parse("/dashboard", &origin);
  if (const auto target = url::basic_url_parse(navigation_text, &*page)) {
    // What the engine is handed is the serialization: it must read back as the same URL.
    const std::string href = target->href();
    const auto reread = url::basic_url_parse(href);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(reread->href() == href);
    FUZZ_CHECK(reread->host == target->host && reread->port == target->port &&
               reread->scheme == target->scheme);

    const bool stays = platform.page_navigates("main", *target);
    std::size_t opened = 0;
    bool started = false;
    for (const Request& r : platform.requests()) {
      if (r.kind != Request::Kind::open_uri) continue;
      ++opened;
      if (start_challenge(r.url))
        started = true;
      else
        FUZZ_CHECK(r.url == href);
    }
    // Web content never hands out a local file or the program's own link.
    const bool never_out = reread->scheme == "file" || reread->scheme == "vantrel";
    if (stays) {
      FUZZ_CHECK(opened == 0);
      FUZZ_CHECK(stays_allowed(*reread));
    } else {
      FUZZ_CHECK(opened == (never_out ? 0u : 1u));
    }
    if (started) record_starts();
    platform.clear_requests();

    // The same navigation by the page itself: the same outcome in the window, and another
    // scheme than http(s) never reaches the system.
    const bool web = reread->scheme == "http" || reread->scheme == "https";
    FUZZ_CHECK(platform.page_navigates("main", *target, shell::Initiator::page) == stays);
    std::size_t opened_by_itself = 0;
    for (const Request& r : platform.requests())
      if (r.kind == Request::Kind::open_uri) ++opened_by_itself;
    FUZZ_CHECK(opened_by_itself == (web ? opened : 0u));
    if (started) record_starts();
    platform.clear_requests();
  }

  // A sign-in return link, as both deep-link paths hand it over.
  if (const auto link = url::basic_url_parse(link_text)) {
    std::optional<std::string> code;
    if (link->scheme == "vantrel" && link->host && url::serialize_host(*link->host) == "auth")
      for (const auto& [name, value] : url::form_urlencoded_parse(link->query.value_or("")))
        if (name == "code") {
          code = value;
          break;
        }
    vantrel::complete_sign_in(app, *link);
    const auto requests = platform.requests();
    if (code && challenge) {
      const std::string prefix = std::string(origin_text) + "/api/auth/desktop/exchange?";
      std::size_t navigations = 0;
      for (const Request& r : requests) {
        FUZZ_CHECK(r.kind != Request::Kind::open_uri);
        if (r.kind != Request::Kind::navigate) continue;
        ++navigations;
        FUZZ_CHECK(r.label == vantrel::main_label);
        FUZZ_CHECK(r.url.substr(0, prefix.size()) == prefix);
        const auto pairs =
            url::form_urlencoded_parse(std::string_view(r.url).substr(prefix.size()));
        FUZZ_CHECK(pairs.size() == 2 && pairs[0].first == "code" && pairs[1].first == "verifier");
        FUZZ_CHECK(pairs[0].second == *code);
        FUZZ_CHECK(is_base64url_43(pairs[1].second) && s256(pairs[1].second) == *challenge);
      }
      FUZZ_CHECK(navigations == 1);
    } else {
      FUZZ_CHECK(requests.empty());
    }
    // One completion per verifier.
    platform.clear_requests();
    vantrel::complete_sign_in(app, *link);
    FUZZ_CHECK(platform.requests().empty());
  }
  return 0;
}
