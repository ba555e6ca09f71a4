// What the debug log may show of a URL: never its query, fragment or credentials.
#include "shell/log.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Log, RedactedUrlsKeepOnlyWhereTheyLead) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://app.example/api/auth/desktop/exchange?code=c0de&verifier=v3r",
       "https://app.example/api/auth/desktop/exchange?\u2026"},
      {"https://user:secret@example.com/a#token=x", "https://example.com/a#\u2026"},
      {"https://example.com/path", "https://example.com/path"},
      {"mailto:a@b.example?subject=hi", "mailto:a@b.example?\u2026"},
      {"vantrel://auth?code=c0de", "vantrel://auth?\u2026"},
      {"not a url?code=c0de", "(a URL text of 19 bytes)"},
  };
  for (auto [in, out] : cases)
    EXPECT_EQ(log::redacted(in), out) << in;
}

}  // namespace
}  // namespace shell
