// The tests' own home: web data, caches and the runtime folder in a folder of their own, set
// while the process still has one thread.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char pattern[] = "/tmp/platform-contract-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const std::string home = pattern;
  for (const auto& [name, folder] : {std::pair{"HOME", "home"},
                                     {"XDG_DATA_HOME", "data"},
                                     {"XDG_CONFIG_HOME", "config"},
                                     {"XDG_CACHE_HOME", "cache"},
                                     {"XDG_STATE_HOME", "state"},
                                     {"XDG_RUNTIME_DIR", "runtime"}}) {
    const std::string path = home + "/" + folder;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ::setenv(name, path.c_str(), 1);
  }
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
