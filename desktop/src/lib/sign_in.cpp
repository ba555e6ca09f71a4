#include <openssl/opensslv.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/library.h"
#include "shell/fatal.h"
#include "shell/log.h"
#include "url/form_urlencoded.h"
#include "vantrel/desktop.h"

namespace vantrel {
namespace {

constexpr std::size_t verifier_octets = 32;

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// libcrypto is loaded when the first sign-in needs its digest: mapping it at start-up cost a
// launch that only hands its arguments to the running instance more than the hand-off itself.
#define VANTREL_QUOTE(name) #name
#define VANTREL_NAME(name) VANTREL_QUOTE(name)

using Sha256 = decltype(&SHA256);

Sha256 sha256() {
  static const Sha256 function = [] {
    // Never unloaded: the function is kept for the life of the process.
    auto library = base::Library::open("libcrypto.so." VANTREL_NAME(OPENSSL_VERSION_MAJOR),
                                       base::Library::Unload::never, base::Library::Binding::now);
    if (!library) shell::fatal("unable to load libcrypto", library.error().message);
    auto found = library->function<Sha256>("SHA256");
    if (!found) shell::fatal("unable to load libcrypto", found.error().message);
    return *found;
  }();
  return function;
}

}  // namespace

PendingSignIn::~PendingSignIn() {
  if (verifier_) wipe(*verifier_);
}

void PendingSignIn::store(std::string verifier) {
  std::optional<std::string> earlier;
  {
    std::lock_guard lock(mutex_);
    earlier = std::exchange(verifier_, std::move(verifier));
  }
  if (earlier) wipe(*earlier);
}

std::optional<std::string> PendingSignIn::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(verifier_, std::nullopt);
}

std::string base64url(std::span<const std::uint8_t> octets) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((octets.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= octets.size(); i += 3) {
    const std::uint32_t n =
        std::uint32_t{octets[i]} << 16 | std::uint32_t{octets[i + 1]} << 8 | octets[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = octets.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{octets[i]} << 16;
    if (rest == 2) n |= std::uint32_t{octets[i + 1]} << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
  }
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  sha256()(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url(digest);
}

void start_sign_in(const shell::App& app, std::string_view provider_name) {
  const std::string provider(provider_name);

  std::array<std::uint8_t, verifier_octets> octets{};
  if (getentropy(octets.data(), octets.size()) != 0)
    shell::fatal("system random", std::strerror(errno));
  std::string verifier = base64url(octets);
  explicit_bzero(octets.data(), octets.size());

  url::Url start = service_origin();
  start.set_pathname("/api/auth/oauth/" + provider + "/start");
  const url::QueryPair challenge[] = {{"desktop", pkce_challenge(verifier)}};
  url::append_query_pairs(start, challenge);

  // Stored before the browser is asked, so a return link can never outrun its verifier.
  app.state<PendingSignIn>().store(std::move(verifier));
  // The start URL's query carries the challenge: logged without it.
  shell::log::if_failed(open_external(app, start.href()),
                        provider + " sign-in start not handed to the browser");
}

// Nothing of the link itself is logged: its query is the sign-in code.
void complete_sign_in(const shell::App& app, const url::Url& link) {
  if (link.scheme != "vantrel") return;
  if (!link.host || url::serialize_host(*link.host) != "auth") {
    shell::log::debug("link ignored: not a sign-in return link");
    return;
  }

  std::optional<std::string> code;
  for (auto& [name, value] : url::form_urlencoded_parse(link.query.value_or(""))) {
    if (name == "code") {
      code = std::move(value);
      break;
    }
  }
  if (!code) {
    shell::log::debug("sign-in return link ignored: it has no code");
    return;
  }

  std::optional<std::string> verifier = app.state<PendingSignIn>().take();
  if (!verifier) {
    shell::log::debug("sign-in return link ignored: no sign-in is pending");
    return;
  }

  url::Url exchange = service_origin();
  exchange.set_pathname("/api/auth/desktop/exchange");
  {
    url::QueryPair pairs[] = {{"code", std::move(*code)}, {"verifier", std::move(*verifier)}};
    url::append_query_pairs(exchange, pairs);
    wipe(pairs[1].second);
  }

  // The exchange URL is never logged: its query is the code and the verifier.
  if (const auto main = find_main_window(app)) {
    shell::log::if_failed(main->web_view.navigate(exchange), "sign-in exchange not loaded");
    shell::log::if_failed(restore_window(*main), "main window not restored for the sign-in");
    shell::log::if_failed(focus_window(*main), "main window not focused for the sign-in");
  } else {
    shell::log::debug("sign-in not finished: there is no main window");
  }
  if (exchange.query) wipe(*exchange.query);
}

}  // namespace vantrel
