#include "gtk/desktop_services/download_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace shell::gtk {
namespace {

TEST(DownloadName, UniqueNames) {
  struct Case {
    std::string suggested;
    std::set<std::string> existing;
    std::string expected;
  };
  const Case cases[] = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, "report (1).pdf"},
      {"report.pdf", {"report.pdf", "report (1).pdf", "report (2).pdf"}, "report (3).pdf"},
      {"report.pdf", {"report (1).pdf"}, "report.pdf"},  // a gap before is no reason to skip
      {"backup.tar.gz", {"backup.tar.gz"}, "backup (1).tar.gz"},
      {"backup.tar.zst", {"backup.tar.zst"}, "backup (1).tar.zst"},
      {"notes.tar.backup", {"notes.tar.backup"}, "notes.tar (1).backup"},
      {"a.b.c", {"a.b.c"}, "a.b (1).c"},
      {"README", {"README"}, "README (1)"},
      {"trailing.", {"trailing."}, "trailing. (1)"},
      {".bashrc", {}, "bashrc"},  // no hidden files
      {".bashrc", {"bashrc"}, "bashrc (1)"},
      {"..", {}, "download"},
      {"", {"download"}, "download (1)"},
      {"../../etc/passwd", {}, "passwd"},
      {"C:\\Users\\me\\invoice.pdf", {}, "invoice.pdf"},
      {"dir/", {}, "download"},
      {" .. spaced .txt ", {}, "spaced .txt"},
      {"line\nbreak\x7f.txt", {}, "line_break_.txt"},
      {"r\xC3\xA9sum\xC3\xA9.pdf", {"r\xC3\xA9sum\xC3\xA9.pdf"}, "r\xC3\xA9sum\xC3\xA9 (1).pdf"},
  };
  for (const Case& c : cases) {
    auto name = unique_download_name(
        c.suggested, [&](const std::string& candidate) { return c.existing.contains(candidate); });
    ASSERT_TRUE(name) << c.suggested;
    EXPECT_EQ(*name, c.expected) << "suggested " << c.suggested;
  }
}

TEST(DownloadName, LongNamesKeepTheirExtensionAndFitTheFileSystem) {
  std::string stem;
  for (int i = 0; i < 200; ++i)
    stem += "\xC3\xA9";  // 400 bytes of two-byte characters
  const std::string name = sanitize_download_name(stem + ".pdf");
  EXPECT_LE(name.size(), 240u);
  EXPECT_TRUE(name.ends_with(".pdf")) << name;
  EXPECT_EQ((name.size() - 4) % 2, 0u) << "cut inside a character";
  EXPECT_LE(numbered_name(name, 9999).size(), 255u);
}

TEST(DownloadName, ALongNameIsCutBetweenCharacters) {
  // Characters of each width after a prefix of 0 to 3 ASCII bytes, so that the byte limit falls
  // at every place inside a character.
  const char* const characters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (const char* character : characters) {
    for (std::size_t prefix = 0; prefix < 4; ++prefix) {
      std::string stem(prefix, 'x');
      while (stem.size() < 400)
        stem += character;
      SCOPED_TRACE(::testing::Message() << std::strlen(character) << "-byte characters after "
                                        << prefix << " ASCII bytes");
      const std::string name = sanitize_download_name(stem + ".pdf");
      ASSERT_TRUE(name.ends_with(".pdf")) << name;
      const std::string kept = name.substr(0, name.size() - 4);
      EXPECT_LE(name.size(), 240u);
      EXPECT_TRUE(stem.starts_with(kept));
      // Whole characters only: the next byte of the original starts one.
      EXPECT_NE(static_cast<unsigned char>(stem[kept.size()]) & 0xC0, 0x80) << kept.size();
      // And no more cut than the character that did not fit.
      EXPECT_GT(kept.size() + std::strlen(character), 240u - 4u);
    }
  }
}

TEST(DownloadName, GivesUpAfterTheLastAlternative) {
  EXPECT_FALSE(unique_download_name("x.bin", [](const std::string&) { return true; }));
}

class ClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/download-claim-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(ClaimTest, NeverTouchesAnExistingFile) {
  { std::ofstream(folder_ + "/file.pdf") << "first"; }
  auto claimed = claim_download_file(folder_, "file.pdf");
  ASSERT_TRUE(claimed) << claimed.error().message;
  EXPECT_EQ(*claimed, folder_ + "/file (1).pdf");
  std::ifstream first(folder_ + "/file.pdf");
  std::string text((std::istreambuf_iterator<char>(first)), {});
  EXPECT_EQ(text, "first");
  EXPECT_EQ(std::filesystem::file_size(*claimed), 0u);
}

TEST_F(ClaimTest, ASymlinkCountsAsTaken) {
  std::filesystem::create_symlink("/nonexistent-target", folder_ + "/file.pdf");
  auto claimed = claim_download_file(folder_, "file.pdf");
  ASSERT_TRUE(claimed);
  EXPECT_EQ(*claimed, folder_ + "/file (1).pdf");
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-target"));
}

TEST_F(ClaimTest, SimultaneousClaimsGetDistinctNames) {
  constexpr std::size_t kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::vector<std::string>> claimed(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (auto path = claim_download_file(folder_, "same.txt")) claimed[t].push_back(*path);
    });
  for (auto& thread : threads)
    thread.join();
  std::set<std::string> all;
  for (const auto& list : claimed)
    all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}

TEST_F(ClaimTest, AFolderThatRefusesIsAnError) {
  EXPECT_FALSE(claim_download_file(folder_ + "/missing", "a.txt"));
  if (geteuid() != 0) {  // root writes anywhere
    std::filesystem::permissions(
        folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(claim_download_file(folder_, "a.txt"));
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
  }
}

}  // namespace
}  // namespace shell::gtk
