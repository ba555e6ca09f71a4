// The URL Standard's conformance data (the web platform tests' url resources), every case.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

using nlohmann::json;

// Cases that cannot pass for reasons outside this library, by input. The data follows a newer
// Unicode than the installed ICU 72 (Unicode 15.0), whose UTS #46 table differs for a few
// code points; and one IDNA case has an empty domain, which no https URL can carry.
enum Why { disallowed, unassigned, sharp_s, empty_host };

// One listed case. The file and input must equal exactly what a Tally is given; for the setter
// data the input is the composed text "setter href <- value". The code points appear only in the
// message for the first two reasons.
struct Unpassable {
  const char* file;
  const char* input;
  Why why;
  const char* code_points;
};

// Both the lookup map and the final count in ~Tally read this array, so an entry that matches no
// case makes the run fail.
constexpr Unpassable unpassable_cases[] = {
#include "unpassable_cases.inc"
};

// The result serves as a readable explanation in the map; whether a case is listed depends only on
// its key.
std::string reason(const Unpassable& c) {
  const std::string cps = c.code_points;
  switch (c.why) {
    case disallowed:
      return "ICU 72 (Unicode 15.0) disallows " + cps +
             "; the data's newer UTS #46 table maps, ignores or allows it";
    case unassigned:
      return cps + " is not assigned in ICU 72's Unicode 15.0";
    case sharp_s:
      return "ICU 72 (Unicode 15.0) maps U+1E9E to \"ss\"; the data's newer UTS #46 table "
             "maps it to U+00DF";
    case empty_host:
      return "an empty domain cannot be an https URL's host: \"https:///x\" has host \"x\"";
  }
  return {};
}

// By file, then input.
const std::map<std::pair<std::string, std::string>, std::string>& unpassable() {
  // Built on the first call and kept until the program ends, so iterators into it stay valid
  // between calls.
  static const std::map<std::pair<std::string, std::string>, std::string> cases = [] {
    std::map<std::pair<std::string, std::string>, std::string> by_input;
    for (const auto& c : unpassable_cases)
      by_input.emplace(std::pair(c.file, c.input), reason(c));
    return by_input;
  }();
  return cases;
}

bool is_hex4(const std::string& s, std::size_t at) {
  // Rejects a position too close to the end before a character is read.
  if (at + 4 > s.size()) return false;
  for (std::size_t i = at; i < at + 4; ++i) {
    // The cast matters: std::isxdigit is undefined for negative values, which bytes above 0x7F
    // have where char is signed.
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// The data holds a few lone surrogates ("\ud900"), which a browser turns into U+FFFD before
// the URL parser sees them, and which a strict JSON reader refuses: make that same replacement.
std::string scalar_values_only(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto unit_at = [&](std::size_t at) -> long {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u' || !is_hex4(text, at + 2)) {
      return -1;
    }
    return std::stol(text.substr(at + 2, 4), nullptr, 16);
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    const long unit = unit_at(i);
    if (unit < 0) {  // another escape: copy it whole so that "\\\\u" stays what it is
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    // A high surrogate is kept only with a low one directly after it; the pair is two escapes of
    // six characters, hence 12.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = unit_at(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  return out;
}

std::string data_path(const std::string& name) {
  return std::string(VANTREL_WPT_DIR) + "/" + name;
}

// Says where the data was looked for and which setting moves it.
std::string missing(const std::string& name) {
  return data_path(name) +
         " is missing or malformed (set VANTREL_WPT_DIR to the folder that holds it)";
}

// A file that cannot be opened gives empty text, which is not valid JSON either.
json load(const std::string& name) {
  const std::string path = data_path(name);
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  // The last argument turns exceptions off, so bad text yields a discarded value. That is neither
  // an array nor an object, which is why each test checks the type first and prints missing().
  return json::parse(scalar_values_only(text.str()), nullptr, false);
}

// Runs one case; a case listed as unpassable must still fail, so the list stays true.
class Tally {
 public:
  explicit Tally(std::string file) : file_(std::move(file)) {}
  // The final check runs when the test's scope ends. It also runs when an ASSERT leaves the test
  // early, and the listed count may then be too low and add a second failure to the first.
  ~Tally() {
    int entries = 0;
    for (const auto& c : unpassable_cases)
      entries += file_ == c.file;
    // Equality catches an entry with a misspelled input and an entry written twice for a single
    // case.
    EXPECT_EQ(listed_, entries) << file_ << ": an unpassable entry names no case of the data";
    std::printf("[conformance] %s: %d of %d cases pass, %d listed as unpassable\n", file_.c_str(),
                passed_, total_, listed_);
  }
  // The callback returns an empty string for a pass and a description of the problem otherwise. It
  // runs for listed cases too, since one that now passes has to be reported.
  void check(const std::string& input, const std::function<std::string()>& run) {
    ++total_;
    const std::string problem = run();
    const auto listed = unpassable().find(std::pair(file_, input));
    if (listed != unpassable().end()) {
      // Listed cases are counted apart, so they add to the total but not to the passes.
      ++listed_;
      EXPECT_FALSE(problem.empty()) << file_ << ": listed as unpassable but passes: " << input;
      return;
    }
    if (problem.empty()) {
      ++passed_;
    } else {
      ADD_FAILURE() << file_ << ": input <" << input << ">: " << problem;
    }
  }
  // Lets a test require a minimum number of cases.
  int total() const { return total_; }

 private:
  std::string file_;
  int total_ = 0;
  int passed_ = 0;
  int listed_ = 0;
};

// The "; " at the end lets callers join several results with + and still get an empty string when
// nothing differs.
std::string compare(const char* what, const std::string& got, const std::string& expected) {
  if (got == expected) return {};
  return std::string(what) + " is <" + got + ">, expected <" + expected + ">; ";
}

std::string component(const url::Url& u, const std::string& key) {
  if (key == "href") return u.href();
  if (key == "origin") return u.origin();
  if (key == "protocol") return u.protocol();
  if (key == "username") return u.get_username();
  if (key == "password") return u.get_password();
  if (key == "host") return u.get_host();
  if (key == "hostname") return u.hostname();
  if (key == "port") return u.get_port();
  if (key == "pathname") return u.pathname();
  if (key == "search") return u.search();
  if (key == "hash") return u.hash();
  // The expected text is a serialized list, so the query is parsed into pairs and written out
  // again; an absent query counts as empty.
  if (key == "searchParams") {
    return url::form_urlencoded_serialize(url::form_urlencoded_parse(u.query.value_or("")));
  }
  // An unfamiliar key produces text that will not match, so a new member in the data shows up as a
  // failure and is not skipped.
  return "<unknown component " + key + ">";
}

TEST(Conformance, UrlTestData) {
  const json data = load("urltestdata.json");
  ASSERT_TRUE(data.is_array()) << missing("urltestdata.json");
  Tally tally("urltestdata.json");
  for (const auto& c : data) {
    // Plain strings between the cases are remarks, not cases.
    if (c.is_string()) continue;
    // ASSERT macros return from a void function, so the shape is checked here and not in the
    // callback, which returns a string.
    ASSERT_TRUE(c.is_object() && c.contains("input") && c["input"].is_string());
    const std::string input = c["input"];
    tally.check(input, [&]() -> std::string {
      // Declared outside the block below because the parser is handed a pointer to it.
      std::optional<url::Url> base;
      if (c.contains("base") && c["base"].is_string()) {
        auto parsed_base = url::basic_url_parse(c["base"].get<std::string>());
        if (!parsed_base) return "base does not parse: " + parsed_base.error().reason;
        base = std::move(*parsed_base);
      }
      auto parsed = url::basic_url_parse(input, base ? &*base : nullptr);
      // Most members are optional; without "failure" the case is expected to parse.
      if (c.value("failure", false)) {
        if (parsed) return "parses to <" + parsed->href() + ">, expected failure";
        // A failure has to name its error as well, or the case does not pass.
        if (parsed.error().reason.empty()) return "failure without a reason";
        return {};
      }
      if (!parsed) return "fails (" + parsed.error().reason + ")";
      std::string problems;
      for (const char* key : {"href", "origin", "protocol", "username", "password", "host",
                              "hostname", "port", "pathname", "search", "hash", "searchParams"}) {
        // Members the case does not give are left unchecked.
        if (c.contains(key)) problems += compare(key, component(*parsed, key), c[key]);
      }
      // What serializes must parse again to the same URL.
      auto again = url::basic_url_parse(parsed->href());
      if (!again) {
        problems += "href does not parse again; ";
      } else {
        problems += compare("href parsed again", again->href(), parsed->href());
      }
      return problems;
    });
  }
  // A floor on the count, so that a truncated data file cannot pass by having few cases.
  EXPECT_GT(tally.total(), 800);
}

// Maps the data's setter names to methods. An unknown name is reported as a failure, so setters
// added to the data are noticed.
void call_setter(url::Url& u, const std::string& setter, const std::string& value) {
  if (setter == "href") {
    (void)u.set_href(value);
  } else if (setter == "protocol") {
    u.set_protocol(value);
  } else if (setter == "username") {
    u.set_username(value);
  } else if (setter == "password") {
    u.set_password(value);
  } else if (setter == "host") {
    u.set_host(value);
  } else if (setter == "hostname") {
    u.set_hostname(value);
  } else if (setter == "port") {
    u.set_port(value);
  } else if (setter == "pathname") {
    u.set_pathname(value);
  } else if (setter == "search") {
    u.set_search(value);
  } else if (setter == "hash") {
    u.set_hash(value);
  } else {
    ADD_FAILURE() << "unknown setter " << setter;
  }
}

TEST(Conformance, SettersTests) {
  const json data = load("setters_tests.json");
  ASSERT_TRUE(data.is_object()) << missing("setters_tests.json");
  Tally tally("setters_tests.json");
  for (const auto& item : data.items()) {
    const std::string setter = item.key();
    const json& cases = item.value();
    // This key holds remarks and not a list of cases, so it must be skipped before the array
    // check.
    if (setter == "comment") continue;
    ASSERT_TRUE(cases.is_array()) << setter;
    for (const auto& c : cases) {
      ASSERT_TRUE(c.is_object() && c.contains("href") && c.contains("new_value") &&
                  c.contains("expected"));
      const std::string href = c["href"];
      const std::string value = c["new_value"];
      // The same value occurs under different setters and URLs, so the key joins all three parts;
      // a changed format would no longer match the listed entries.
      tally.check(setter + " " + href + " <- " + value, [&]() -> std::string {
        // Each case parses its own URL, so one setter's effect cannot reach the next case.
        auto parsed = url::basic_url_parse(href);
        if (!parsed) return "href does not parse";
        call_setter(*parsed, setter, value);
        std::string problems;
        // Compares every member the case names, not only the one that was set, which shows side
        // effects on other members.
        for (const auto& [key, expected] : c["expected"].items()) {
          problems += compare(key.c_str(), component(*parsed, key), expected);
        }
        return problems;
      });
    }
  }
  EXPECT_GT(tally.total(), 250);
}

// Host cases: the input as the host of an https URL, and through the host and hostname
// setters (a failing host leaves the URL's host as it was).
std::string check_host_case(const std::string& input, const json& output) {
  std::string problems;
  auto parsed = url::basic_url_parse("https://" + input + "/x");
  if (output.is_null()) {
    if (parsed) problems += "parses to <" + parsed->href() + ">, expected failure; ";
  } else {
    const std::string expected = output;
    if (!parsed) return "fails (" + parsed.error().reason + ")";
    problems += compare("host", parsed->get_host(), expected);
    problems += compare("hostname", parsed->hostname(), expected);
    problems += compare("pathname", parsed->pathname(), "/x");
    problems += compare("href", parsed->href(), "https://" + expected + "/x");
  }
  // "x" is the host of the URL the setters start from, so it is what must remain after a refused
  // input.
  const std::string after = output.is_null() ? "x" : output.get<std::string>();
  auto by_host = url::basic_url_parse("https://x/x");
  by_host->set_host(input);
  problems += compare("host after set_host", by_host->get_host(), after);
  // A fresh URL, since a host already set by set_host would hide a set_hostname that does nothing.
  auto by_hostname = url::basic_url_parse("https://x/x");
  by_hostname->set_hostname(input);
  problems += compare("hostname after set_hostname", by_hostname->hostname(), after);
  return problems;
}

TEST(Conformance, ToAscii) {
  const json data = load("toascii.json");
  ASSERT_TRUE(data.is_array()) << missing("toascii.json");
  Tally tally("toascii.json");
  for (const auto& c : data) {
    if (c.is_string()) continue;
    ASSERT_TRUE(c.is_object() && c.contains("input") && c.contains("output"));
    const std::string input = c["input"];
    tally.check(input, [&] { return check_host_case(input, c["output"]); });
  }
  EXPECT_GT(tally.total(), 50);
}

// Follows the parser part of the host check but does not try the setters.
TEST(Conformance, IdnaTestV2) {
  const json data = load("IdnaTestV2.json");
  ASSERT_TRUE(data.is_array()) << missing("IdnaTestV2.json");
  Tally tally("IdnaTestV2.json");
  for (const auto& c : data) {
    if (c.is_string()) continue;
    ASSERT_TRUE(c.is_object() && c.contains("input") && c.contains("output"));
    const std::string input = c["input"];
    tally.check(input, [&]() -> std::string {
      auto parsed = url::basic_url_parse("https://" + input + "/x");
      // With a null output only the failure counts; its reason is not compared.
      if (c["output"].is_null()) {
        return parsed ? "parses to <" + parsed->href() + ">, expected failure" : "";
      }
      const std::string expected = c["output"];
      if (!parsed) return "fails (" + parsed.error().reason + ")";
      return compare("host", parsed->get_host(), expected) +
             compare("hostname", parsed->hostname(), expected) +
             compare("pathname", parsed->pathname(), "/x") +
             compare("href", parsed->href(), "https://" + expected + "/x");
    });
  }
  EXPECT_GT(tally.total(), 2000);
}

// The UTF-8 column: the code points in the query and the fragment of an https URL.
TEST(Conformance, PercentEncoding) {
  const json data = load("percent-encoding.json");
  ASSERT_TRUE(data.is_array()) << missing("percent-encoding.json");
  Tally tally("percent-encoding.json");
  for (const auto& c : data) {
    if (c.is_string()) continue;
    ASSERT_TRUE(c.is_object() && c.contains("input") && c["output"].contains("utf-8"));
    const std::string input = c["input"];
    const std::string expected = c["output"]["utf-8"];
    tally.check(input, [&]() -> std::string {
      // The input goes in twice without escaping, so one parse covers the query and the fragment.
      // Both are held to the same expected text.
      auto parsed = url::basic_url_parse("https://doesnotmatter.invalid/?" + input + "#" + input);
      if (!parsed) return "fails (" + parsed.error().reason + ")";
      return compare("search", parsed->search(), "?" + expected) +
             compare("hash", parsed->hash(), "#" + expected);
    });
  }
  EXPECT_GT(tally.total(), 5);
}

}  // namespace
