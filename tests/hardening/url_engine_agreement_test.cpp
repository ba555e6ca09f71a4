// Our URL parser against the web engine's, so that the navigation policy never judges a
// different URL than the one the engine would load: the conformance inputs and a table of
// inputs aimed at the policy's host tests, compared on href, protocol, host, hostname, port and
// origin, or on failing alike.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_url.h"
#include "url/url.h"

namespace {

using hardening::UrlCase;
using nlohmann::json;

constexpr std::string_view page = "https://app.vantrel.com/dashboard";

// What our parser gives, in the engine's terms.
json ours(const UrlCase& c) {
  std::optional<url::Url> base;
  if (c.base) {
    auto parsed = url::basic_url_parse(*c.base);
    if (!parsed) return nullptr;
    base = std::move(parsed).value();
  }
  const auto parsed = url::basic_url_parse(c.input, base ? &*base : nullptr);
  if (!parsed) return nullptr;
  return {{"href", parsed->href()},     {"protocol", parsed->protocol()},
          {"host", parsed->get_host()}, {"hostname", parsed->hostname()},
          {"port", parsed->get_port()}, {"origin", parsed->origin()}};
}

// One comparison that came out different. "parse" compares the two parsers on the same input
// and base; "reread" gives our parser, without a base, the href the engine produced, which is
// what the policy is handed for a navigation the engine makes.
struct Key {
  std::string kind, input, base;
  auto operator<=>(const Key&) const = default;
};
using Findings = std::map<Key, std::string>;

std::string describe(const Key& key, const json& engine, const json& mine) {
  std::ostringstream out;
  out << key.kind << " " << json(key.input).dump() << " against "
      << (key.base.empty() ? "no base" : json(key.base).dump()) << "\n    engine: " << engine.dump()
      << "\n    ours:   " << mine.dump();
  return out.str();
}

// WebKit gives file URLs (and blob URLs of file URLs) the origin "file://"; the Standard leaves
// their origin opaque, "null". The policy sends every file URL to the system and keeps every
// blob URL by its scheme alone, so no decision reads this origin.
bool only_file_origin_differs(json engine, json mine) {
  if (!engine.is_object() || !mine.is_object()) return false;
  if (engine.value("origin", "") != "file://" || mine.value("origin", "") != "null") return false;
  engine.erase("origin");
  mine.erase("origin");
  return engine == mine;
}

// WebKit refuses a host with an ASCII "xn--" label whose Punycode does not decode to a valid
// label, where the Standard's domain-to-ASCII (the data's current expectations) takes the ASCII
// label as it stands. The engine cannot load such a URL; ours reads a host that is no trusted
// one, so the policy sends it to the system and never keeps it in the window.
bool engine_refuses_punycode_label(const json& engine, const json& mine) {
  if (!engine.is_null() || !mine.is_object()) return false;
  const std::string host = mine.value("hostname", "");
  return host.starts_with("xn--") || host.find(".xn--") != std::string::npos;
}

// How many comparisons each documented kind of disagreement absorbed.
struct Categories {
  std::size_t file_origins = 0;
  std::size_t punycode_labels = 0;
};

Findings disagreements(const std::vector<UrlCase>& cases, Categories& categories) {
  const auto engine = hardening::engine_parse(cases);
  EXPECT_EQ(engine.size(), cases.size()) << "the web view did not answer";
  Findings found;
  categories = {};
  const auto compare = [&](Key key, const json& theirs, const json& mine) {
    if (mine == theirs) return;
    if (only_file_origin_differs(theirs, mine)) {
      ++categories.file_origins;
      return;
    }
    if (engine_refuses_punycode_label(theirs, mine)) {
      ++categories.punycode_labels;
      return;
    }
    found[key] = describe(key, theirs, mine);
  };
  for (std::size_t i = 0; i < engine.size(); ++i) {
    const std::string base = cases[i].base.value_or("");
    compare({"parse", cases[i].input, base}, engine[i], ours(cases[i]));
    if (engine[i].is_object()) {
      const std::string href = engine[i].at("href").get<std::string>();
      compare({"reread", cases[i].input, base}, engine[i], ours({href, std::nullopt}));
    }
  }
  return found;
}

// A known disagreement: where it comes from, and what the navigation policy does about it.
struct Known {
  Key key;
  std::string reason;
};

void expect_only_known(const Findings& found, const std::vector<Known>& known) {
  std::map<Key, std::string> expected;
  for (const Known& k : known)
    expected[k.key] = k.reason;
  for (const auto& [key, text] : found)
    EXPECT_TRUE(expected.count(key)) << "new disagreement: " << text;
  for (const auto& [key, reason] : expected)
    EXPECT_TRUE(found.count(key)) << "listed disagreement no longer occurs: " << key.kind << " "
                                  << json(key.input).dump() << " (" << reason << ")";
}

// The conformance data: where WebKit departs from the URL Standard, ours follows the Standard.
// None of these changes what the policy decides about a navigation the engine makes.
constexpr std::string_view backslash_in_non_special =
    "WebKit reads a backslash as a slash in a URL of a non-special scheme; the Standard does so "
    "for special schemes only. The policy decides non-special schemes by scheme alone, before "
    "any host test: such a URL goes to the system.";
const std::vector<Known> known_conformance = {
    {{"parse", "\\a", "foo://foo/a"}, std::string(backslash_in_non_special)},
    {{"parse", "\\/a", "foo://foo/a"}, std::string(backslash_in_non_special)},
    {{"parse", "\\\\a", "foo://foo/a"}, std::string(backslash_in_non_special)},
    {{"parse", "http:/", "http://example.com/"},
     "WebKit fails on \"http:/\" against an http base, which the Standard resolves to the base's "
     "host. The engine never navigates to what it cannot parse, so the policy never meets it."},
};

TEST(UrlEngineAgreement, ConformanceInputs) {
  std::ifstream in(VANTREL_WPT_DIR "/urltestdata.json");
  ASSERT_TRUE(in) << "no " VANTREL_WPT_DIR "/urltestdata.json";
  const json data = json::parse(in, nullptr, false);
  ASSERT_TRUE(data.is_array());
  std::vector<UrlCase> cases;
  for (const json& entry : data) {
    if (!entry.is_object()) continue;
    UrlCase c{entry.at("input").get<std::string>(), std::nullopt};
    if (entry.at("base").is_string()) c.base = entry.at("base").get<std::string>();
    cases.push_back(std::move(c));
  }
  ASSERT_GT(cases.size(), 800u);
  Categories categories;
  expect_only_known(disagreements(cases, categories), known_conformance);
  EXPECT_GT(categories.file_origins, 0u) << "the engine no longer gives file URLs file://";
  EXPECT_GT(categories.punycode_labels, 0u) << "the engine now takes ASCII xn-- labels";
}

// The data holds a few lone surrogates ("\\ud900"), which a strict JSON reader refuses and
// which the engine turns into U+FFFD before parsing: make that replacement here, for both.
json load_scalar_values(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto surrogate = [&](std::size_t at, char low, char high) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 2])));
    const char k = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 3])));
    return d == 'd' && k >= low && k <= high;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out.append(text, i, 2);  // an escaped backslash, not the start of an escape
      i += 2;
    } else if (surrogate(i, '8', 'b') && surrogate(i + 6, 'c', 'f')) {
      out.append(text, i, 12);
      i += 12;
    } else if (surrogate(i, '8', 'f')) {
      out += "\\ufffd";
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return json::parse(out, nullptr, false);
}

// Hosts through domain-to-ASCII: the IDNA cases of the conformance data, each as the host of an
// https URL, as the data's own harness uses them.
const std::vector<Known> known_hosts = {};

TEST(UrlEngineAgreement, ConformanceHosts) {
  std::vector<UrlCase> cases;
  for (const char* file : {"/toascii.json", "/IdnaTestV2.json"}) {
    const json data = load_scalar_values(std::string(VANTREL_WPT_DIR) + file);
    ASSERT_TRUE(data.is_array()) << "missing or malformed: " << VANTREL_WPT_DIR << file
                                 << " (set VANTREL_WPT_DIR to the folder that holds it)";
    for (const json& entry : data)
      if (entry.is_object() && entry.contains("input"))
        cases.push_back({"https://" + entry.at("input").get<std::string>() + "/x", std::nullopt});
  }
  ASSERT_GT(cases.size(), 2000u);
  Categories categories;
  expect_only_known(disagreements(cases, categories), known_hosts);
  EXPECT_GT(categories.punycode_labels, 0u) << "the engine now takes ASCII xn-- labels";
}

// Inputs a page could use to make the policy judge one host while the engine loads another.
const std::vector<std::string> adversarial = {
    // sub-domains and suffixes of the service's and the trusted hosts
    "https://evil.app.vantrel.com/",
    "https://app.vantrel.com.evil.example/",
    "https://evilapp.vantrel.com/",
    "https://sub.checkout.stripe.com/",
    "https://notcheckout.stripe.com/",
    "https://checkout.stripe.com.evil.example/",
    "https://challenges.cloudflare.com.evil.example/",
    "https://billing.stripe.com-evil.example/",
    // user info before the host
    "https://checkout.stripe.com@evil.example/",
    "https://evil.example@checkout.stripe.com/",
    "https://app.vantrel.com:443@evil.example/",
    "https://user:pass@app.vantrel.com/",
    "https://app.vantrel.com%40evil.example/",
    "https://a@b@checkout.stripe.com/",
    // trailing dots
    "https://app.vantrel.com./",
    "https://checkout.stripe.com./",
    "https://app.vantrel.com../",
    "http://app.localhost./",
    // capitals
    "HTTPS://APP.VANTREL.COM/x",
    "https://CheckOut.Stripe.COM/",
    "hTtP://App.LocalHost/",
    // percent-encoded hosts
    "https://app%2Evantrel.com/",
    "https://checkout%2estripe%2ecom/",
    "https://app.vantrel.com%2F@evil.example/",
    "https://%61pp.vantrel.com/",
    "https://app.vantrel%252ecom/",
    "https://app.vantrel.com%00/",
    "https://app.vantrel.com%2f/",
    // IDN and Unicode look-alikes
    "https://\xd0\xb0pp.vantrel.com/",                            // Cyrillic a
    "https://app.vantrel.com\xe3\x80\x82/",                       // ideographic full stop
    "https://app\xef\xbc\x8evantrel.com/",                        // fullwidth full stop
    "https://\xef\xbd\x81\xef\xbd\x90\xef\xbd\x90.vantrel.com/",  // fullwidth letters
    "https://app.van\xc2\xadtrel.com/",                           // soft hyphen
    "https://app.vantrel.com\xe2\x80\x8b/",                       // zero-width space
    "https://checkout.stripe.c\xc3\xb6m/",
    "https://xn--pp-8cd.vantrel.com/",
    "https://\xe2\x84\xaa.stripe.com/",  // Kelvin sign
    // IPv4 and IPv6 forms
    "http://127.0.0.1/",
    "http://0x7f.0.0.1/",
    "http://2130706433/",
    "http://0177.0.0.1/",
    "http://127.1/",
    "http://127.0.0.1./",
    "http://1.2.3.4.5/",
    "http://999999999999/",
    "http://0x/",
    "http://09/",
    "http://[::1]/",
    "http://[::ffff:127.0.0.1]/",
    "http://[0:0:0:0:0:0:0:1]/",
    "https://1.1.1.1.app.vantrel.com/",
    // backslashes
    "https:\\\\evil.example\\app.vantrel.com",
    "https://app.vantrel.com\\@evil.example/",
    "\\\\evil.example/x",
    "/\\evil.example",
    "https:/\\checkout.stripe.com/",
    // tabs, newlines and spaces
    "https://app.van\ttrel.com/",
    "https://app.vantrel.com\n.evil.example/",
    " https://checkout.stripe.com/ ",
    "https://app.vantrel.com /",
    "java\nscript:alert(1)",
    // default ports written out, and other ports
    "https://app.vantrel.com:443/",
    "https://app.vantrel.com:0443/",
    "http://app.vantrel.com:80/",
    "https://app.vantrel.com:80/",
    "https://app.vantrel.com:/",
    "https://checkout.stripe.com:8443/",
    "https://app.vantrel.com:65536/",
    "https://app.vantrel.com:4a3/",
    // relative references and scheme-relative ones
    "//evil.example/",
    "///evil.example/",
    "////app.vantrel.com",
    "https:evil.example",
    "http:checkout.stripe.com",
    "https:///checkout.stripe.com/",
    // the sign-in start path, written in other ways
    "/api/auth/oauth/google/start",
    "/api/auth/oauth/google/start?link",
    "/api/auth/oauth/%67oogle/start",
    "/api/auth/oauth/google/./start",
    "/api/auth/oauth/google/x/../start",
    "/api/auth/oauth/google/%2e/start",
    "/api/auth/oauth/google/%2E%2E/google/start",
    "/API/auth/oauth/google/start",
    "/api/auth/oauth/google/start#link",
    "/api/auth/oauth/google/start?%6Cink",
    // other schemes and the shell's own content
    "blob:https://evil.example/0b3e",
    "data:text/html,x",
    "about:blank",
    "javascript:alert(1)",
    "file:///etc/passwd",
    "file://evil.example/share",
    "mailto:x@evil.example",
    "vantrel://auth?code=x",
    "app://localhost/index.html",
    "http://app.localhost/",
    // brackets, fragments and queries that look like hosts
    "https://[app.vantrel.com]/",
    "https://app.vantrel.com#@evil.example/",
    "https://app.vantrel.com?@evil.example/",
    "https://app.vantrel.com;@evil.example/",
    "https://app.vantrel.com\x01/",
    // long labels and hosts
    "https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.vantrel.com/",
};

// Where the engine departs from the URL Standard on these inputs, and what the policy does.
const std::vector<Known> known_adversarial = {};

TEST(UrlEngineAgreement, AdversarialInputs) {
  std::vector<UrlCase> cases;
  for (const std::string& input : adversarial)
    cases.push_back({input, std::string(page)});
  Categories categories;
  expect_only_known(disagreements(cases, categories), known_adversarial);
}

}  // namespace
