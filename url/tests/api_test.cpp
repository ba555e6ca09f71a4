// What the program relies on beyond the conformance data: query pairs, the path setter,
// origins, failure reasons and input that is not UTF-8.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

using Pairs = std::vector<url::QueryPair>;

// A parse failure is recorded without stopping the test, and the default Url lets the caller run
// on. Later mismatches in the same test may therefore be only consequences of the first message.
url::Url parse(const std::string& text) {
  auto parsed = url::basic_url_parse(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().reason);
  return parsed ? *parsed : url::Url{};
}

// The cases fix the order of the steps. Text is split at "&" and empty pieces are dropped; each
// piece is split at its first "=", so "a==b" has the value "=b". Plus signs turn into spaces
// before percent-decoding: "a+b%2B" gives "a b+", while the other order would lose the last plus.
// UTF-8 is repaired after decoding, so the truncated "%E2%82" becomes one U+FFFD.
TEST(FormUrlencoded, ParsesAsUrlSearchParamsDoes) {
  const struct {
    std::string input;
    Pairs expected;
  } cases[] = {
      {"code=a+b%2B", {{"code", "a b+"}}},
      {"c%6Fde=x", {{"code", "x"}}},
      {"a=%zz&b=%4&c=%", {{"a", "%zz"}, {"b", "%4"}, {"c", "%"}}},
      {"a=%FF&%C3%A9=%E2%82", {{"a", "\uFFFD"}, {"\u00E9", "\uFFFD"}}},
      {"a=\xC3(", {{"a", "\uFFFD("}}},
      {"code", {{"code", ""}}},
      {"&&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"=x&a==b&+=", {{"", "x"}, {"a", "=b"}, {" ", ""}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // The input is streamed as the message, since the compared pairs alone do not say which row
    // failed.
    EXPECT_EQ(url::form_urlencoded_parse(c.input), c.expected) << c.input;
  }
}

TEST(FormUrlencoded, SerializesAndReadsBack) {
  // The second pair shows that empty names and values survive as a bare "=". The third has a
  // literal "%41" as its name: its "%" must be written as "%25", or reading back would give "A".
  const Pairs pairs = {{"a b", "c&d=\u00E9~*-._!+"}, {"", ""}, {"%41", "\u2603"}};
  const std::string text = url::form_urlencoded_serialize(pairs);
  // A space becomes "+", so a real plus has to be "%2B". Of the punctuation in the first value,
  // "*-._" stays, while "~" and "!" are encoded.
  EXPECT_EQ(text, "a+b=c%26d%3D%C3%A9%7E*-._%21%2B&=&%2541=%E2%98%83");
  EXPECT_EQ(url::form_urlencoded_parse(text), pairs);
}

// Appending works on the query text without parsing and rewriting it. "%zz&" therefore keeps its
// broken escape and its trailing "&", and the separator for the new pair makes "&&".
TEST(AppendQueryPairs, AppendsToTheQueryAsItStands) {
  const struct {
    std::string url;
    Pairs pairs;
    std::string expected;
  } cases[] = {
      {"https://app.example.com/start",
       {{"desktop", "Ab-_9"}},
       "https://app.example.com/start?desktop=Ab-_9"},
      {"https://app.example.com/x?a=1",
       {{"code", "a b"}, {"verifier", "v/="}},
       "https://app.example.com/x?a=1&code=a+b&verifier=v%2F%3D"},
      // An empty query takes no "&" before the first pair; existing text is kept as it is.
      {"https://app.example.com/x?", {{"a", "1"}, {"b", "2"}}, "https://app.example.com/x?a=1&b=2"},
      {"https://app.example.com/x?%zz&", {{"a", "1"}}, "https://app.example.com/x?%zz&&a=1"},
      {"https://app.example.com/x#frag", {{"a", "1"}}, "https://app.example.com/x?a=1#frag"},
      {"https://app.example.com/x?a=1", {}, "https://app.example.com/x?a=1"},
  };
  for (const auto& c : cases) {
    url::Url u = parse(c.url);
    url::append_query_pairs(u, c.pairs);
    EXPECT_EQ(u.href(), c.expected) << c.url;
    // What was appended reads back as the pairs that went in.
    const auto read = url::form_urlencoded_parse(*u.query);
    // Has to hold before the next line, which steps back from read.end() by the number of pairs;
    // with fewer pairs read, that iterator would lie before the start.
    ASSERT_GE(read.size(), c.pairs.size());
    // Only the tail is compared, because the query may have held pairs already. For "a=1" plus two
    // pairs, three are read and the last two are checked.
    EXPECT_TRUE(std::equal(c.pairs.begin(), c.pairs.end(), read.end() - std::ssize(c.pairs)));
  }
}

TEST(PathnameSetter, ReplacesThePathAndKeepsQueryAndFragment) {
  url::Url u = parse("https://app.example.com/base/dir?k=v#frag");
  u.set_pathname("/api/auth/oauth/google/start");
  EXPECT_EQ(u.href(), "https://app.example.com/api/auth/oauth/google/start?k=v#frag");
  // The new pair must land between the existing query and the fragment, even after the path was
  // replaced.
  url::append_query_pairs(u, Pairs{{"desktop", "abc"}});
  EXPECT_EQ(u.href(), "https://app.example.com/api/auth/oauth/google/start?k=v&desktop=abc#frag");

  // A URL written without a path must give the same form, with no doubled slash.
  url::Url bare = parse("https://app.example.com");
  bare.set_pathname("/api/auth/desktop/exchange");
  EXPECT_EQ(bare.href(), "https://app.example.com/api/auth/desktop/exchange");
}

// A reference that starts with "/" takes the scheme and host from the base but nothing from its
// path, query or fragment.
TEST(Resolve, PathAbsoluteReferenceReplacesPathQueryAndFragment) {
  const url::Url base = parse("https://app.example.com/base/dir?k=v#frag");
  auto start = url::basic_url_parse("/dashboard", &base);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->href(), "https://app.example.com/dashboard");

  // A mailto URL has an opaque path, which "/dashboard" cannot be resolved against, so the parse
  // fails as if there were no base.
  const url::Url opaque = parse("mailto:someone@example.com");
  auto none = url::basic_url_parse("/dashboard", &opaque);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().reason, "missing-scheme-non-relative-URL");
}

// Origins are compared after parsing, so the spelling of a host or port does not count. ":0443" is
// read as the number 443, the https default, and is dropped. "0x7f.1" is an IPv4 address whose
// last part fills the remaining three bytes, giving 127.0.0.1. A trailing dot does make a
// different host, and credentials are not part of an origin.
TEST(Origin, DefaultPortsAndCaseDoNotMatter) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"https://APP.example.com:443", "https://app.example.com", true},
      {"https://app.example.com/x?y#z", "https://app.example.com:0443/", true},
      {"http://app.example.com:80/", "http://app.example.com", true},
      {"https://app.example.com:8443", "https://app.example.com", false},
      {"http://app.example.com", "https://app.example.com", false},
      {"https://app.example.com", "https://app.example.com.", false},
      {"https://user:pw@app.example.com", "https://app.example.com", true},
      {"blob:https://app.example.com/uuid", "https://app.example.com", true},
      {"https://0x7f.1/", "https://127.0.0.1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::same_origin(url::origin(parse(c.a)), url::origin(parse(c.b))), c.same)
        << c.a << " vs " << c.b;
  }
  EXPECT_EQ(parse("https://APP.example.com:443/p").origin(), "https://app.example.com");
  // IPv6 hosts keep their brackets, and 8080 is written because it is not the http default.
  EXPECT_EQ(parse("http://[::1]:8080/").origin(), "http://[::1]:8080");
}

// The three URLs take different ways to an opaque origin: "data" and the custom scheme are not in
// the tuple list, and "file" is special but left out of it.
TEST(Origin, OpaqueOriginsAreSameOnlyWithThemselves) {
  for (const char* text : {"data:text/plain,x", "file:///tmp/x", "vantrel://auth?code=1"}) {
    const url::Url u = parse(text);
    const url::Origin first = url::origin(u);
    EXPECT_TRUE(first.is_opaque()) << text;
    EXPECT_EQ(first.serialize(), "null");
    // A copy carries the same number, so it must still match; the fresh call below takes a new
    // number for the same URL and must not.
    const url::Origin copy = first;
    EXPECT_TRUE(url::same_origin(first, copy)) << text;
    EXPECT_FALSE(url::same_origin(first, url::origin(u))) << text;
  }
}

// Several rows depend on which check comes first. "a%2Fb" is percent-decoded before its code
// points are checked, so the hidden "/" is found. "foo" is not special, so its host fails as an
// opaque host and not as a domain. "1.2.x.4" ends in a number and is therefore read as IPv4, which
// makes "x" an error. Port 65536 is one above the 16-bit maximum, and the twenty-digit port would
// overflow even 64 bits if digits were summed without a limit.
TEST(Failure, NamesTheValidationError) {
  const struct {
    std::string input, reason;
  } cases[] = {
      {"app.vantrel.com", "missing-scheme-non-relative-URL"},
      {"", "missing-scheme-non-relative-URL"},
      {"https://", "host-missing"},
      {"https://user@/x", "host-missing"},
      {"https://exa mple.com/", "domain-invalid-code-point"},
      {"https://a%2Fb/", "domain-invalid-code-point"},
      {"https://xn--a.\u00DF/", "domain-to-ASCII"},
      {"foo://a<b/", "host-invalid-code-point"},
      {"http://a:65536/", "port-out-of-range"},
      {"http://a:99999999999999999999/", "port-out-of-range"},
      {"http://a:12x/", "port-invalid"},
      {"http://[::1/", "IPv6-unclosed"},
      {"http://[1:2:3]/", "IPv6-too-few-pieces"},
      {"http://[::1::]/", "IPv6-multiple-compression"},
      {"http://[::1.2.3.256]/", "IPv4-in-IPv6-out-of-range-part"},
      {"http://1.2.3.256/", "IPv4-out-of-range-part"},
      {"http://1.2.3.4.5/", "IPv4-too-many-parts"},
      {"http://1.2.x.4/", "IPv4-non-numeric-part"},
  };
  for (const auto& c : cases) {
    auto parsed = url::basic_url_parse(c.input);
    // Fatal, because the next line reads error(), which a successful result does not have.
    ASSERT_FALSE(parsed) << c.input << " parses to " << parsed->href();
    EXPECT_EQ(parsed.error().reason, c.reason) << c.input;
  }
}

// Strict mode refuses the underscore, the empty label in "a..b" and a label of 64 characters, one
// more than DNS allows. Leading and doubled hyphens pass in strict mode too. "a%b" fails even
// without it, since "%" is forbidden in a domain.
TEST(DomainToAscii, StrictAddsStd3RulesAndDnsLengthsButNoHyphenChecks) {
  const struct {
    std::string domain;
    url::BeStrict strict;
    std::optional<std::string> expected;
  } cases[] = {
      {"a_b.Example", url::BeStrict::no, "a_b.example"},
      {"a_b.example", url::BeStrict::yes, std::nullopt},
      {"-x.example", url::BeStrict::yes, "-x.example"},
      {"ab--c.example", url::BeStrict::yes, "ab--c.example"},
      {"a..b", url::BeStrict::no, "a..b"},
      {"a..b", url::BeStrict::yes, std::nullopt},
      {std::string(64, 'a') + ".example", url::BeStrict::yes, std::nullopt},
      {"B\u00FCcher.de", url::BeStrict::yes, "xn--bcher-kva.de"},
      {"a%b", url::BeStrict::no, std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = url::domain_to_ascii(c.domain, c.strict);
    if (c.expected) {
      ASSERT_TRUE(result) << c.domain << ": " << result.error().reason;
      EXPECT_EQ(*result, *c.expected);
    } else {
      // *result is evaluated only when the expectation fails, which is exactly when a value
      // exists.
      EXPECT_FALSE(result) << c.domain << " gives " << *result;
    }
  }
}

// ICU's Punycode step stops at 1,000 code points a label; without beStrict no length is
// checked, so such labels convert (expected values from Python's RFC 3492 codec).
TEST(DomainToAscii, LabelsBeyondIcusPunycodeLimit) {
  // With one accented letter in front, the label has 1,001 code points, just past the limit.
  const std::string a1000(1000, 'a');
  // The suffix "919f" can be checked by hand. Punycode copies the ASCII letters, adds "-" and then
  // encodes how far the decoder must count to insert U+00E9 at the front: (233 - 128) * 1001 =
  // 105105, which is "919f" in its variable-length digits. The uppercase row must give the same
  // result, because mapping to lowercase comes first.
  const struct {
    std::string domain;
    url::BeStrict strict;
    std::optional<std::string> expected;
  } cases[] = {
      {"\u00E9" + a1000, url::BeStrict::no, "xn--" + a1000 + "-919f"},
      {"\u00C9" + std::string(1000, 'A'), url::BeStrict::no, "xn--" + a1000 + "-919f"},
      {"x." + ("\u00E9" + a1000) + "\u3002Example", url::BeStrict::no,
       "x.xn--" + a1000 + "-919f.example"},
      // Several code points, one of them in several places.
      {std::string(500, 'a') + "\u00E9" + std::string(600, 'b') + "\u00FC", url::BeStrict::no,
       "xn--" + std::string(500, 'a') + std::string(600, 'b') + "-k18gu65e"},
      {"\u00E9" + std::string(999, 'a') + "\u00E9\u00FC\u00E9\u4E2D\u4E2D\u4E2D", url::BeStrict::no,
       "xn--" + std::string(999, 'a') + "-9y9ft9aa071qpx993paa"},
      // Too long for DNS under beStrict.
      {"\u00E9" + a1000, url::BeStrict::yes, std::nullopt},
      // The validity checks still apply: the BiDi rule and a leading combining mark.
      {"\u05D0" + a1000, url::BeStrict::no, std::nullopt},
      {"\u0301" + a1000, url::BeStrict::no, std::nullopt},
      // "xn--" labels beyond ICU's 2,000-character decoder limit are decoded and checked too
      // (2,001 "b" are 1,999 Armenian small letters).
      {"\u00E4.xn--" + std::string(2001, 'b'), url::BeStrict::no,
       "xn--4ca.xn--" + std::string(2001, 'b')},
      {"\u00E4.XN--" + std::string(2100, 'A') + "-9C4P", url::BeStrict::no,
       "xn--4ca.xn--" + std::string(2100, 'a') + "-9c4p"},
      {"\u00E4\u3002xn--" + std::string(2100, 'a') + "-9c4p", url::BeStrict::no,
       "xn--4ca.xn--" + std::string(2100, 'a') + "-9c4p"},
      // Not Punycode, and Punycode of a C1 control (U+0080, disallowed).
      {"\u00E4.xn--" + std::string(2100, 'a') + "-!", url::BeStrict::no, std::nullopt},
      {"\u00E4.xn--" + std::string(2100, 'a') + "-a", url::BeStrict::no, std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = url::domain_to_ascii(c.domain, c.strict);
    if (c.expected) {
      // The domain is cut to 20 bytes to keep a failure message readable.
      ASSERT_TRUE(result) << c.domain.substr(0, 20) << ": " << result.error().reason;
      EXPECT_EQ(*result, *c.expected);
    } else {
      EXPECT_FALSE(result) << c.domain.substr(0, 20) << " converts";
    }
  }

  // The parser takes such a host, and its serialization parses to itself.
  const url::Url u = parse("https://\u00E9" + a1000 + "/p");
  EXPECT_EQ(u.get_host(), "xn--" + a1000 + "-919f");
  // The second parse starts from the "xn--" form, so it goes through the decoding side for a label
  // this long.
  EXPECT_EQ(parse(u.href()).href(), u.href());
}

// Bytes are decoded before tabs and newlines are removed, so the halves of a broken sequence
// never join into a code point across one.
TEST(InvalidUtf8, DecodedBeforeTabsAndNewlinesGo) {
  // The three bytes would join into U+3002, which maps to a dot. If the tab were removed first,
  // the host would be the valid "a.b" and this parse would succeed.
  EXPECT_FALSE(
      url::basic_url_parse("http://a\xE3\t\x80\x82"
                           "b/"));
  // Each half is replaced on its own, giving two U+FFFD of three bytes each; joined they would
  // have been "%C3%A9".
  EXPECT_EQ(parse("http://h/\xC3\n\xA9").href(), "http://h/%EF%BF%BD%EF%BF%BD");
  // In the query the break comes after the first byte, so the two bytes after it stand alone and
  // three replacements result. In the fragment "\xE2\x82" counts as one truncated sequence, which
  // makes two.
  EXPECT_EQ(parse("http://h/?\xE2\r\x82\xAC#\xE2\x82\t\xAC").href(),
            "http://h/?%EF%BF%BD%EF%BF%BD%EF%BF%BD#%EF%BF%BD%EF%BF%BD");
  // Whole sequences around a tab stay whole.
  EXPECT_EQ(parse("http://h/\xC3\xA9\t\xC3\xA9").href(), "http://h/%C3%A9%C3%A9");

  url::Url u = parse("http://h/");
  // The setter has to treat the bytes as the parser does: the host is refused and the old one
  // stays.
  u.set_host(
      "a\xE3\t\x80\x82"
      "b");
  EXPECT_EQ(u.href(), "http://h/");
  // The value has no leading slash; the path start state supplies it.
  u.set_pathname("\xC3\n\xA9");
  EXPECT_EQ(u.href(), "http://h/%EF%BF%BD%EF%BF%BD");
}

TEST(InvalidUtf8, ReadsAsReplacementCharacters) {
  // A lone continuation byte, a truncated sequence and an overlong form, each one U+FFFD
  // (the overlong "\xC0\xAF" is two).
  EXPECT_EQ(parse("https://a/\x80|\xE2\x82|\xC0\xAF?\xFF#\xF4\x90").href(),
            "https://a/%EF%BF%BD|%EF%BF%BD|%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD");
  // U+FFFD is not allowed in a domain.
  auto host = url::basic_url_parse("https://exa\xFFmple.com/");
  ASSERT_FALSE(host);
  // The reason shows that the replacement character went through as far as domain processing and
  // was refused there.
  EXPECT_EQ(host.error().reason, "domain-to-ASCII");

  url::Url u = parse("https://app.example.com/");
  u.set_pathname("/\xED\xA0\x80");  // an encoded surrogate is not a scalar value
  // 0xED may be followed only by 0x80 to 0x9F, so 0xA0 does not continue it and three single bytes
  // are replaced.
  EXPECT_EQ(u.pathname(), "/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  // This setter does not go through the parser, so it has to repair the UTF-8 itself before
  // encoding.
  u.set_username("\xFE");
  EXPECT_EQ(u.get_username(), "%EF%BF%BD");
}

}  // namespace
