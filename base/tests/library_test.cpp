// The library loader's answers, against the C library every process has mapped.

#include "base/library.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using base::Library;

TEST(Library, FindsAFunctionOfALoadedLibrary) {
  auto libc = Library::open("libc.so.6", Library::Unload::on_destroy);
  ASSERT_TRUE(libc) << libc.error().message;
  auto found = libc->function<decltype(&::getpid)>("getpid");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ((*found)(), ::getpid());
}

TEST(Library, FailuresNameWhatIsMissing) {
  auto absent = Library::open("libvantrel-no-such-library.so", Library::Unload::never);
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().message.find("libvantrel-no-such-library.so"), std::string::npos)
      << absent.error().message;

  auto libc = Library::open("libc.so.6", Library::Unload::never);
  ASSERT_TRUE(libc);
  auto missing = libc->function<void (*)()>("vantrel_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("vantrel_no_such_function"), std::string::npos);
  EXPECT_NE(missing.error().message.find("libc.so.6"), std::string::npos);
}

}  // namespace
