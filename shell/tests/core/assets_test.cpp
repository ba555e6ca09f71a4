/*
 * Checks how Brotli-compressed files held in memory are looked up and unpacked. Each test
 * compresses its texts, builds an AssetSet from paths and bytes, and compares what comes out with
 * the original text. resolve() tries several places for a request path, while get() accepts only
 * the exact one, and both answer nullopt when there is nothing to give.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/context.h"

namespace shell {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the room available in `out` and comes back as the number of bytes written.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, out.data()));
  // The unused room has to go: CorruptDataIsNothing shows that a single byte after the stream
  // makes the file unreadable.
  out.resize(size);
  return out;
}

const std::string page =
    "<!doctype html>\n<html lang=\"en\"><head><meta "
    "charset=\"utf-8\"><title>Vantrel</title></head>\n"
    "<body>Loading Vantrel...</body></html>\n";

TEST(Assets, OneFileSetAnswersEveryPath) {
  const auto bytes = compress(page);
  AssetSet assets({{"/index.html", bytes}});
  for (const char* path :
       {"/", "", "/index.html", "index.html", "/anything/deep", "/x.html", "//"}) {
    auto found = assets.resolve(path);
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(*found, page) << path;
  }
  EXPECT_EQ(assets.get("/index.html"), page);
  EXPECT_EQ(assets.get("/other.html"), std::nullopt);
  // Each lookup's buffer is its own: the web view may keep or change what it was served, and
  // the next lookup is the page as stored.
  auto first = assets.resolve("/");
  ASSERT_TRUE(first);
  first->assign(first->size(), 'x');
  EXPECT_EQ(assets.resolve("/"), page);
  EXPECT_EQ(assets.get("/index.html"), page);
}

TEST(Assets, ResolutionOrder) {
  // Each text names the place it is stored under, so a wrong choice shows directly in the failed
  // comparison.
  const auto path = compress("path"), html = compress("path.html"),
             dir = compress("path/index.html"), index = compress("index");
  AssetSet assets({{"/a", path},
                   {"/a.html", html},
                   {"/b.html", html},
                   {"/b/index.html", dir},
                   {"/c/index.html", dir},
                   {"/index.html", index}});
  struct Case {
    const char* request;
    const char* served;
  };
  // /b has no exact entry, so /b.html is served before /b/index.html. /c has neither of the first
  // two and gets its folder's index, but /c/ falls back to the root index.
  const Case cases[] = {
      {"/a", "path"}, {"/b", "path.html"}, {"/c", "path/index.html"}, {"/c/", "index"},
      {"/", "index"}, {"", "index"},       {"/nothing", "index"},     {"a", "path"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(assets.resolve(c.request), c.served) << c.request;

  AssetSet without_index({{"/a.html", html}});
  EXPECT_EQ(without_index.resolve("/a"), "path.html");
  EXPECT_EQ(without_index.resolve("/"), std::nullopt);
  EXPECT_EQ(AssetSet().resolve("/"), std::nullopt);
}

TEST(Assets, CorruptDataIsNothing) {
  const auto good = compress(page);
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + std::ssize(good) / 2);
  std::vector<std::uint8_t> flipped = good;
  for (std::size_t i = 0; i < flipped.size(); i += 3)
    flipped[i] ^= 0x5a;
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  // A file of no bytes is not a valid stream, so it counts as corrupt and not as an empty page.
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t> garbage(64, 0xff);
  const std::vector<std::uint8_t>* corrupt[] = {&truncated, &flipped, &trailing, &empty, &garbage};
  for (const std::vector<std::uint8_t>* bytes : corrupt) {
    AssetSet assets({{"/index.html", *bytes}});
    EXPECT_EQ(assets.resolve("/"), std::nullopt) << bytes->size();
  }
}

TEST(Assets, LargeFileCrossesDecoderChunks) {
  // The numbers come to about 186 kB once unpacked, so output that stopped after a first small
  // buffer would not match.
  std::string big;
  for (int i = 0; i < 20000; ++i)
    big += std::to_string(i * 7919) + ",";
  const auto bytes = compress(big);
  AssetSet assets({{"/index.html", bytes}});
  EXPECT_EQ(assets.resolve("/"), big);
}

}  // namespace
}  // namespace shell
