// The library loader's answers, against the C library every process has mapped.

#include "base/library.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using base::Library;

TEST(Library, FindsAFunctionOfALoadedLibrary) {
  auto libc = Library::open("libc.so.6", Library::Unload::on_destroy, Library::Binding::now);
  ASSERT_TRUE(libc) << libc.error().message;
  auto found = libc->function<decltype(&::getpid)>("getpid");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ((*found)(), ::getpid());
}

TEST(Library, FailuresNameWhatIsMissing) {
  auto absent = Library::open("libvantrel-no-such-library.so", Library::Unload::never,
                              Library::Binding::as_built);
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().message.find("libvantrel-no-such-library.so"), std::string::npos)
      << absent.error().message;

  auto libc = Library::open("libc.so.6", Library::Unload::never, Library::Binding::as_built);
  ASSERT_TRUE(libc);
  auto missing = libc->function<void (*)()>("vantrel_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("vantrel_no_such_function"), std::string::npos);
  EXPECT_NE(missing.error().message.find("libc.so.6"), std::string::npos);
}

// A function nothing defines: a load binding every function refuses the library and names the
// function; a load binding as the library was built takes it, the call not made.
TEST(Library, OnlyABindNowLoadRefusesAFunctionNothingDefines) {
  auto now =
      Library::open(BASE_UNBOUND_FIXTURE, Library::Unload::on_destroy, Library::Binding::now);
  ASSERT_FALSE(now);
  EXPECT_NE(now.error().message.find("vantrel_fixture_absent_function"), std::string::npos)
      << now.error().message;

  auto as_built =
      Library::open(BASE_UNBOUND_FIXTURE, Library::Unload::on_destroy, Library::Binding::as_built);
  ASSERT_TRUE(as_built) << as_built.error().message;
  EXPECT_TRUE(as_built->function<void (*)()>("vantrel_fixture_calls_absent"));
}

}  // namespace
