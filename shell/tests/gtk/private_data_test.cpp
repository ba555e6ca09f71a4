/*
 * Runs make_private_folder on real directories under /tmp and reads the resulting modes back. Each
 * test gets a fresh root and a fixed umask, and the teardown restores the umask and deletes the
 * tree. The tests cover a new folder, an existing tree with wider modes, and paths that must be
 * refused.
 */
#include "gtk/desktop_services/private_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type bits and keeps the permission, set-id and sticky bits.
[[nodiscard]] unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class PrivateDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/private-data-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The umask belongs to the whole process, so the old one is kept for TearDown. Under 022 new
    // folders get 0755 and new files 0644, which the tests below count on.
    previous_umask_ = umask(022);  // as on a machine whose home folders are 0755
  }
  void TearDown() override {
    umask(previous_umask_);
    fs::remove_all(root_);
  }
  fs::path root_;
  mode_t previous_umask_ = 0;
};

TEST_F(PrivateDataTest, NewFoldersAreTheUsersAloneWhateverTheUmask) {
  const fs::path folder = root_ / "data/com.vantrel.test";
  ASSERT_TRUE(make_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(root_ / "data"), 0755u);  // the folder above is not the program's
  ASSERT_TRUE(make_private_folder(folder));   // again: nothing to do
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(PrivateDataTest, AnEarlierRunsFolderIsTightenedWithoutFollowingLinks) {
  const fs::path folder = root_ / "web";
  const fs::path outside = root_ / "outside";
  fs::create_directories(folder / "storage/deep");
  fs::create_directories(outside);
  std::ofstream(folder / "cookies.sqlite") << "cookies";
  std::ofstream(folder / "storage/deep/local.db") << "storage";
  std::ofstream(outside / "theirs") << "not ours to change";
  // Group-writable, so the test also shows that more than the read bits are taken away.
  fs::permissions(folder / "storage/deep/local.db", static_cast<fs::perms>(0664));
  fs::create_symlink(outside, folder / "linked-folder");
  fs::create_symlink(outside / "theirs", folder / "linked-file");
  for (const fs::path& path : {folder, folder / "storage", folder / "storage/deep", outside})
    fs::permissions(path, static_cast<fs::perms>(0755));
  fs::permissions(outside / "theirs", static_cast<fs::perms>(0644));
  // Makes sure the file starts out readable by others; otherwise the 0600 expected later would
  // prove nothing.
  ASSERT_EQ(mode_of(folder / "cookies.sqlite"), 0644u);

  ASSERT_TRUE(make_private_folder(folder));
  for (const fs::path& path : {folder, folder / "storage", folder / "storage/deep"})
    EXPECT_EQ(mode_of(path), 0700u) << path;
  EXPECT_EQ(mode_of(folder / "cookies.sqlite"), 0600u);
  EXPECT_EQ(mode_of(folder / "storage/deep/local.db"), 0600u);
  // What the links point at keeps its modes.
  EXPECT_EQ(mode_of(outside), 0755u);
  // This file can be reached through linked-file and through linked-folder, so an unchanged mode
  // shows that neither link was followed.
  EXPECT_EQ(mode_of(outside / "theirs"), 0644u);
  EXPECT_TRUE(fs::is_symlink(folder / "linked-folder"));
}

TEST_F(PrivateDataTest, ALinkInTheFoldersPlaceIsRefusedAndLeftAlone) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  fs::permissions(outside, static_cast<fs::perms>(0755));
  fs::create_symlink(outside, root_ / "web");
  EXPECT_FALSE(make_private_folder(root_ / "web"));
  EXPECT_EQ(mode_of(outside), 0755u);
  EXPECT_FALSE(make_private_folder("relative/folder"));
}

}  // namespace
}  // namespace shell::gtk
