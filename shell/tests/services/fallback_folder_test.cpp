// Where the instance socket goes without a usable runtime folder: a folder of the user's own in
// the cache, made or narrowed to 0700, refused when it is anything else; per-user names in the
// shared folder only where that path is too long for a socket address.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "listener_fixture.h"
#include "shell/services/single_instance.h"

namespace {

namespace si = shell::single_instance;

constexpr uid_t other_user = 65534;

using listener_fixture::TempDir;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A umask for the duration of a scope.
struct Umask {
  mode_t saved;
  explicit Umask(mode_t mask) : saved(::umask(mask)) {}
  ~Umask() { ::umask(saved); }
};

TEST(FallbackFolder, IsMadeOwnerOnlyWhateverTheUmaskAndAWiderOneOfOursIsNarrowed) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    TempDir root{"si-cache"};
    const std::string cache = root.path + "/cache";  // missing too: made as the cache's own
    Umask umask(mask);
    auto found = si::locate("t.x", nullptr, cache, "/nonexistent-shared");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->directory, cache + "/t.x");
    EXPECT_EQ(found->socket, cache + "/t.x/t_x_si.sock");
    EXPECT_EQ(found->lock, cache + "/t.x/t_x_si.lock");
    EXPECT_EQ(mode_of(cache), 0700u);
    EXPECT_EQ(mode_of(found->directory), 0700u);
  }

  // One an earlier run (or another program of ours) left open: narrowed, its content kept.
  TempDir root{"si-cache"};
  const std::string folder = root.path + "/t.x";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  { std::ofstream(folder + "/kept") << "cache entry"; }
  auto found = si::locate("t.x", nullptr, root.path, "/nonexistent-shared");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->directory, folder);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/kept"));
}

// Anything but a real directory of ours is refused, and left as it is: nothing is followed.
TEST(FallbackFolder, RefusesWhatIsNotPlainlyOurs) {
  TempDir root{"si-cache"};
  const std::string cache = root.path + "/cache";
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  const std::string folder = cache + "/t.x";
  const std::string elsewhere = root.path + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);

  struct Case {
    const char* what;
    void (*make)(const std::string& folder, const std::string& elsewhere);
    const char* said;
  };
  std::vector<Case> cases = {
      {"a symbolic link to a folder of ours",
       [](const std::string& f, const std::string& e) {
         std::filesystem::create_directory_symlink(e, f);
       },
       "is a symbolic link"},
      {"a dangling symbolic link",
       [](const std::string& f, const std::string& e) {
         std::filesystem::create_directory_symlink(e + "/missing", f);
       },
       "is a symbolic link"},
      {"a file", [](const std::string& f, const std::string&) { std::ofstream(f) << "x"; },
       "is not a directory"},
  };
  if (::geteuid() == 0) {  // needs root to give a folder away
    cases.push_back({"another user's folder",
                     [](const std::string& f, const std::string&) {
                       ::mkdir(f.c_str(), 0700);
                       if (::chown(f.c_str(), other_user, other_user) != 0) std::abort();
                     },
                     "belongs to user 65534"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(folder, elsewhere);
    auto found = si::locate("t.x", nullptr, cache, root.path);
    ASSERT_FALSE(found) << found->socket;
    EXPECT_NE(found.error().message.find(folder + " " + c.said), std::string::npos)
        << found.error().message;
    EXPECT_EQ(mode_of(elsewhere), 0755u);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    std::filesystem::remove_all(folder);
  }
}

// The shared folder's per-user names only where the cache's path cannot be a socket address.
TEST(FallbackFolder, SharedNamesOnlyWhereTheCachePathIsTooLong) {
  TempDir root{"si-cache"};
  const std::string shared = root.path + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  const std::string per_user = shared + "/t_x_si-" + std::to_string(::geteuid());
  const std::string long_cache = root.path + "/" + std::string(100, 'c');

  struct Case {
    const char* what;
    std::string cache_home;
  };
  for (const Case& c :
       {Case{"too long", long_cache}, Case{"none", ""}, Case{"relative", "cache"}}) {
    SCOPED_TRACE(c.what);
    auto found = si::locate("t.x", nullptr, c.cache_home, shared);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->directory, shared);
    EXPECT_EQ(found->socket, per_user + ".sock");
    EXPECT_EQ(found->lock, per_user + ".lock");
  }
  EXPECT_FALSE(std::filesystem::exists(long_cache)) << "made a folder it cannot use";
  EXPECT_FALSE(si::locate("t.x", nullptr, long_cache, "/tmp/" + std::string(100, 'x')));
}

TEST(FallbackFolder, TheCacheIsXdgCacheHomeWhenAbsoluteOtherwiseUnderHome) {
  struct Case {
    std::optional<std::string> xdg_cache_home, home;
    std::string expected;
  };
  const Case cases[] = {
      {"/c", "/h", "/c"},
      {"relative", "/h", "/h/.cache"},
      {"", "/h", "/h/.cache"},
      {std::nullopt, "/h", "/h/.cache"},
      {std::nullopt, "relative", ""},
      {std::nullopt, std::nullopt, ""},
  };
  const auto put = [](const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  };
  std::optional<std::string> saved_cache, saved_home;
  if (const char* v = std::getenv("XDG_CACHE_HOME")) saved_cache = v;
  if (const char* v = std::getenv("HOME")) saved_home = v;
  for (const Case& c : cases) {
    put("XDG_CACHE_HOME", c.xdg_cache_home);
    put("HOME", c.home);
    EXPECT_EQ(si::user_cache_folder(), c.expected)
        << c.xdg_cache_home.value_or("(unset)") << " / " << c.home.value_or("(unset)");
  }
  put("XDG_CACHE_HOME", saved_cache);
  put("HOME", saved_home);
}

}  // namespace
