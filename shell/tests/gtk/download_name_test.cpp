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

class WorkingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/download-place-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    outside_ = folder_ + "-outside";
    std::ofstream(outside_) << "outside";
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    std::filesystem::remove(outside_);
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  [[nodiscard]] std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      found.insert(entry.path().filename().string());
    return found;
  }
  // What the download writes: its working file, as WebKit names it, then the finished file.
  static void write(const WorkingFolder& working, const std::string& text) {
    std::ofstream(working.file_path() + ".wkdownload") << text;
    std::filesystem::rename(working.file_path() + ".wkdownload", working.file_path());
  }
  std::string folder_;
  std::string outside_;
};

TEST_F(WorkingFolderTest, PlantedNamesAreNeverFollowedTruncatedOrReplaced) {
  // The user's own file, a link where the final name would go, and a link where WebKit's
  // working file would go if it were written beside the destination.
  std::ofstream(folder_ + "/file.pdf") << "the user's";
  std::filesystem::create_symlink(outside_, folder_ + "/file (1).pdf");
  std::filesystem::create_symlink(outside_, folder_ + "/file.pdf.wkdownload");
  std::filesystem::create_symlink(outside_, folder_ + "/file (2).pdf.wkdownload");
  auto working = WorkingFolder::make(folder_, "file.pdf");
  ASSERT_TRUE(working) << working.error().message;
  EXPECT_EQ(working->file_path().rfind(folder_ + "/.", 0), 0u) << working->file_path();
  EXPECT_EQ(std::filesystem::status(std::filesystem::path(working->file_path()).parent_path())
                .permissions(),
            std::filesystem::perms::owner_all);
  write(*working, "downloaded");
  auto placed = working->move_into_place(0640);
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(*placed, folder_ + "/file (2).pdf");
  EXPECT_EQ(read(*placed), "downloaded");
  EXPECT_EQ(std::filesystem::status(*placed).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  EXPECT_EQ(read(folder_ + "/file.pdf"), "the user's");
  EXPECT_EQ(read(outside_), "outside");
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ + "/file (1).pdf"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ + "/file.pdf.wkdownload"));
  // The working folder went with the move.
  EXPECT_EQ(names(), (std::set<std::string>{"file.pdf", "file (1).pdf", "file.pdf.wkdownload",
                                            "file (2).pdf", "file (2).pdf.wkdownload"}));
}

TEST_F(WorkingFolderTest, ACancelledDownloadLeavesNothing) {
  {
    auto working = WorkingFolder::make(folder_, "big.iso");
    ASSERT_TRUE(working);
    std::ofstream(working->file_path() + ".wkdownload") << "part of it";
  }
  auto removed = WorkingFolder::make(folder_, "other.iso");
  ASSERT_TRUE(removed);
  write(*removed, "all of it");
  removed->remove();
  EXPECT_EQ(names(), std::set<std::string>{});
  EXPECT_FALSE(removed->move_into_place(0644));
}

TEST_F(WorkingFolderTest, SimultaneousDownloadsGetDistinctNames) {
  constexpr std::size_t kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::vector<std::string>> placed(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto working = WorkingFolder::make(folder_, "same.txt");
        if (!working) continue;
        std::ofstream(working->file_path()) << t << "-" << i;
        if (auto path = working->move_into_place(0644)) placed[t].push_back(*path);
      }
    });
  for (auto& thread : threads)
    thread.join();
  std::set<std::string> all;
  for (const auto& list : placed)
    all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(names().size(), std::size_t{kThreads * kEach}) << "a working folder stayed behind";
}

TEST_F(WorkingFolderTest, AFolderThatRefusesIsAnError) {
  EXPECT_FALSE(WorkingFolder::make(folder_ + "/missing", "a.txt"));
  if (geteuid() != 0) {  // root writes anywhere
    std::filesystem::permissions(
        folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(WorkingFolder::make(folder_, "a.txt"));
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
  }
  // Nothing written: nothing to move.
  auto working = WorkingFolder::make(folder_, "a.txt");
  ASSERT_TRUE(working);
  EXPECT_FALSE(working->move_into_place(0644));
}

}  // namespace
}  // namespace shell::gtk
