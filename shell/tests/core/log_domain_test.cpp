// Debug messages go out under the domain the program's configuration names, from the moment the
// application is built, so G_MESSAGES_DEBUG=DOMAIN shows exactly the program's messages.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "shell/log.h"

namespace shell {
namespace {

constexpr const char* kDomain = "probe-log-domain";

// Builds an application whose identity names `domain` (empty: none).
void build_with_domain(const std::string& domain) {
  Context context = test::named_context();
  context.identity.log_domain = domain;
  Builder builder;
  auto built = builder.build(std::move(context), std::make_unique<testing::TestPlatform>());
  if (!built) std::_Exit(3);
}

// What GLib's default writer prints (to standard output) in a child that logs around two builds.
std::string child_output() {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::close(pipe_ends[0]);
    ::setenv("G_MESSAGES_DEBUG", kDomain, 1);
    log::set_domain("earlier");
    log::debug("said before the build");
    build_with_domain(kDomain);
    log::debug("said after the build");
    build_with_domain("");
    log::debug("said after a build that names none");
    std::fflush(stdout);
    std::_Exit(0);
  }
  ::close(pipe_ends[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "(the child failed)";
  return out;
}

TEST(LogDomain, TheBuiltApplicationsConfigurationNamesIt) {
  EXPECT_EQ(log::domain(), "shell");  // the shell's own, until a program names one

  const std::string out = child_output();
  EXPECT_EQ(out.find("said before the build"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(kDomain) + "-DEBUG"), std::string::npos) << out;
  EXPECT_NE(out.find("said after the build"), std::string::npos) << out;
  EXPECT_NE(out.find("said after a build that names none"), std::string::npos) << out;
  EXPECT_EQ(out.find("(the child failed)"), std::string::npos) << out;
}

}  // namespace
}  // namespace shell
