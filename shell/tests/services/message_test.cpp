// The instance socket's place and lock, and its message (the UTF-8 replacement it relies on is
// base's, tested in base/tests).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "listener_fixture.h"
#include "shell/services/single_instance.h"

namespace {

namespace si = shell::single_instance;
using si::decode_message;
using si::encode_message;
using si::Message;
using namespace std::string_literals;

const std::string fffd = "\xEF\xBF\xBD";
constexpr uid_t other_user = 65534;

using listener_fixture::TempDir;

TEST(SocketName, ReplacesDotsAndDashes) {
  EXPECT_EQ(si::socket_name("com.vantrel.desktop"), "com_vantrel_desktop_si.sock");
  EXPECT_EQ(si::socket_name("a-b.c--d_e"), "a_b_c__d_e_si.sock");
}

// The runtime folder is used only when it is plainly the user's own; anything else falls back to
// a folder of the user's own in the cache.
TEST(Locate, TakesTheRuntimeFolderOnlyWhenItIsTheUsersOwn) {
  TempDir root{"si-place"};
  const std::string cache = root.path + "/cache";
  const std::string fallback = cache + "/t.x";
  const auto dir = [&](const std::string& name, mode_t mode) {
    const std::string path = root.path + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  };
  const std::string own = dir("own", 0700);
  std::filesystem::create_directory_symlink(own, root.path + "/link");
  { std::ofstream(root.path + "/file") << "x"; }
  std::string long_name = dir(std::string(100, 'l'), 0700);

  struct Case {
    const char* what;
    std::optional<std::string> runtime_dir;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"its own, 0700", own, own},
      {"with a trailing slash", own + "/", own + "/"},
      {"unset", std::nullopt, fallback},
      {"empty", "", fallback},
      {"relative", "own", fallback},
      {"missing", root.path + "/missing", fallback},
      {"a symbolic link to its own", root.path + "/link", fallback},
      {"a file", root.path + "/file", fallback},
      {"open to others", dir("open", 0755), fallback},
      {"group-readable", dir("group", 0750), fallback},
      {"too long for a socket address", long_name, fallback},
  };
  if (::geteuid() == 0) {  // needs root to give a folder away
    std::string theirs = dir("theirs", 0700);
    EXPECT_EQ(::chown(theirs.c_str(), other_user, other_user), 0);
    cases.push_back({"another user's", theirs, fallback});
  }
  for (const Case& c : cases) {
    auto found = si::locate("t.x", c.runtime_dir ? c.runtime_dir->c_str() : nullptr, cache);
    ASSERT_TRUE(found) << c.what << ": " << found.error().message;
    EXPECT_EQ(found->directory, c.expected) << c.what;
    EXPECT_EQ(found->socket, c.expected + "/t_x_si.sock") << c.what;
    EXPECT_EQ(found->lock, c.expected + "/t_x_si.lock") << c.what;
  }
}

TEST(InstanceLock, OneHolderAtATimeAndOnlyOnAFileOfOurs) {
  TempDir dir{"si-place"};
  const std::string path = dir.path + "/l.lock";
  {
    auto first = si::InstanceLock::open(path);
    auto second = si::InstanceLock::open(path);
    ASSERT_TRUE(first && second);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(first->try_take());
    EXPECT_FALSE(second->try_take());  // another open of the file, as another process's is
    // The holder lets go and removes the file; one that had it open then holds a file that
    // is gone, which is no lock at all: it takes the one at the path, against a newcomer.
    *first = si::InstanceLock();
    EXPECT_FALSE(std::filesystem::exists(path));
    auto newcomer = si::InstanceLock::open(path);
    ASSERT_TRUE(newcomer);
    EXPECT_TRUE(second->try_take());
    EXPECT_FALSE(newcomer->try_take());
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // a normal end leaves nothing behind

  std::filesystem::create_symlink(path, dir.path + "/link");
  std::filesystem::create_directory(dir.path + "/folder");
  ASSERT_EQ(::mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
  std::vector<std::string> refused = {dir.path + "/link", dir.path + "/folder", dir.path + "/fifo"};
  if (::geteuid() == 0) {
    { std::ofstream(dir.path + "/theirs") << ""; }
    ASSERT_EQ(::chown((dir.path + "/theirs").c_str(), other_user, other_user), 0);
    refused.push_back(dir.path + "/theirs");
  }
  for (const std::string& where : refused)
    EXPECT_FALSE(si::InstanceLock::open(where)) << where;
}

TEST(InstanceMessage, EncodesDirectoryThenArgumentsWithoutTerminator) {
  EXPECT_EQ(encode_message({"/home/u", {"/usr/bin/app", "vantrel://auth?code=1"}}),
            "/home/u\0\0/usr/bin/app\0vantrel://auth?code=1"s);
  // Empty arguments keep their places, also first and last.
  EXPECT_EQ(encode_message({"", {"", "x", ""}}), "\0\0\0x\0"s);
  EXPECT_EQ(encode_message({"/d", {}}), "/d\0\0"s);
  EXPECT_EQ(encode_message({"/caf\xE9", {"app", "\xFFok", "\xE2\x82"}}),
            "/caf" + fffd + "\0\0app\0"s + fffd + "ok\0"s + fffd);
}

TEST(InstanceMessage, DecodesAtTheFirstDoubleZeroThenEveryZero) {
  struct Case {
    std::string bytes;
    Message message;
  } cases[] = {
      {"/w\0\0app\0a b\0\xC3\xA9"s, {"/w", {"app", "a b", "\xC3\xA9"}}},
      {"/w\0\0app\0\0x\0"s, {"/w", {"app", "", "x", ""}}},  // later double zeros are empty pieces
      {"/w\0\0\0x"s, {"/w", {"", "x"}}},                    // the first double zero wins
      {"/w\0\0"s, {"/w", {""}}},
      {"\0\0"s, {"", {""}}},
      {"no separator at all", {"", {""}}},
      {"single\0zero"s, {"", {""}}},
      {"", {"", {""}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_message(c.bytes), c.message) << testing::PrintToString(c.bytes);
}

TEST(InstanceMessage, RefusesBytesThatAreNotUtf8) {
  for (std::string bytes : {"/w\0\0app\0\xFF"s, "\xC3\0\0app"s, "/w\0\0\xED\xA0\x80"s})
    EXPECT_EQ(decode_message(bytes), std::nullopt) << testing::PrintToString(bytes);
}

TEST(InstanceMessage, RoundTripsWhatALaunchSends) {
  std::vector<std::string> arguments = {"/opt/app", "", "vantrel://auth?code=a%20b", "ü", ""};
  auto decoded = decode_message(encode_message({"/tmp/dir with space", arguments}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (Message{"/tmp/dir with space", arguments}));
}

}  // namespace
