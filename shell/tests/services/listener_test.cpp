// The instance socket's listener and a launch's forward, over real Unix-domain sockets.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "listener_fixture.h"
#include "shell/services/single_instance.h"

namespace {

namespace si = shell::single_instance;
using namespace std::string_literals;
using namespace std::chrono_literals;

using listener_fixture::connect_to;
using listener_fixture::start;
using listener_fixture::TempDir;

// The listener's own tests have waited 20 s for what they expect.
struct Inbox : listener_fixture::Inbox {
  Inbox() : listener_fixture::Inbox(20s) {}
};

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One connection from a raw client: these bytes, then the end.
void send_raw(const std::string& path, std::string_view bytes) {
  int fd = connect_to(path);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  send_all(fd, bytes);
  ::close(fd);
}

TEST(Listener, DeliversConnectionsInOrderAndDropsTextThatIsNotUtf8) {
  TempDir dir;
  const std::string path = dir.path + "/s.sock";
  Inbox inbox;
  auto listener = start(path, inbox);
  ASSERT_TRUE(listener);
  send_raw(path, "/w\0\0app\0first"s);
  send_raw(path, "/w\0\0app\0\xFF\xFE"s);  // dropped, handler not called
  send_raw(path, "\xC3\0\0app"s);          // dropped: the directory is not UTF-8
  send_raw(path, "no double zero");
  send_raw(path, "/w\0\0app\0\0last\0"s);
  auto got = inbox.wait_for(3);
  EXPECT_EQ(got, (std::vector<si::Message>{
                     {"/w", {"app", "first"}}, {"", {""}}, {"/w", {"app", "", "last", ""}}}));
}

TEST(Listener, SocketIsOwnerOnlyAndGoesWithTheListener) {
  TempDir dir;
  const std::string path = dir.path + "/s.sock";
  Inbox inbox;
  auto listener = start(path, inbox);
  ASSERT_TRUE(listener);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Nothing of the private binding directory is left beside it.
  std::vector<std::string> entries;
  for (auto& entry : std::filesystem::directory_iterator(dir.path))
    entries.push_back(entry.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"s.sock"});
  listener.reset();
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST(Listener, TakesThePathOverAndLeavesAFileThatReplacedItsOwn) {
  TempDir dir;
  const std::string path = dir.path + "/s.sock";
  { std::ofstream(path) << "in the way"; }
  Inbox inbox;
  auto listener = start(path, inbox);
  ASSERT_TRUE(listener);
  send_raw(path, "/w\0\0app"s);
  EXPECT_EQ(inbox.wait_for(1).size(), 1u);
  // A later launch claimed the path with its own socket; stopping must not delete that one.
  const std::string other = dir.path + "/other";
  { std::ofstream(other) << "a later claim"; }
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  listener.reset();
  EXPECT_TRUE(std::filesystem::exists(path));
}

// A client that drips a byte every 100 ms never looks idle, yet its connection is cut at the
// deadline and told so (long before its bytes could reach the size limit); one over the limit is
// refused, and the rest are served.
TEST(Listener, CutsADripFeedingClientAtItsDeadlineWithoutHoldingOthers) {
  TempDir dir;
  const std::string path = dir.path + "/s.sock";
  Inbox inbox;
  auto listener = start(path, inbox, {.connection_deadline = 1s, .max_bytes = 1024});
  ASSERT_TRUE(listener);
  int drip = connect_to(path);
  ASSERT_GE(drip, 0);
  // Set only when a send fails, so a listener that never cuts it leaves this false.
  std::atomic<bool> cut{false};
  std::thread dripper([&] {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
      if (::send(drip, "x", 1, MSG_NOSIGNAL) < 0) {
        cut = true;
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  int oversized = connect_to(path);
  ASSERT_GE(oversized, 0);
  send_all(oversized, "/w\0\0app\0"s + std::string(2000, 'x'));
  send_raw(path, "/w\0\0app\0after"s);
  EXPECT_EQ(inbox.wait_for(1), (std::vector<si::Message>{{"/w", {"app", "after"}}}));
  char byte = 0;
  EXPECT_EQ(::recv(oversized, &byte, 1, 0), 1);
  EXPECT_EQ(byte, si::answer::refused);
  ::close(oversized);
  dripper.join();
  EXPECT_TRUE(cut) << "the drip was never cut";
  EXPECT_EQ(::recv(drip, &byte, 1, 0), 1) << "cut without a word";
  EXPECT_EQ(byte, si::answer::refused);
  ::close(drip);
  send_raw(path, "/w\0\0app\0last"s);
  EXPECT_EQ(inbox.wait_for(2).size(), 2u);  // nothing of the drip's in between
}

// The answer comes once the whole message is in, before the handler has run: a launch waits on
// no handler. A sender that has not finished gets no answer.
TEST(Listener, AnswersAWholeMessageBeforeHandlingIt) {
  TempDir dir;
  const std::string path = dir.path + "/s.sock";
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  auto listener = si::Listener::start(path, [&](si::Message) {
                    std::unique_lock lock(mutex);
                    released.wait(lock, [&] { return release; });
                  }).value();
  int unfinished = connect_to(path);
  ASSERT_GE(unfinished, 0);
  send_all(unfinished, "/w\0\0app"s);
  int client = connect_to(path);
  ASSERT_GE(client, 0);
  send_all(client, "/w\0\0app"s);
  ASSERT_EQ(::shutdown(client, SHUT_WR), 0);
  char byte = 0;
  EXPECT_EQ(::read(client, &byte, 1), 1);  // while the handler is still held
  pollfd wait{unfinished, POLLIN, 0};
  EXPECT_EQ(::poll(&wait, 1, 100), 0);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  ::close(client);
  ::close(unfinished);
}

TEST(Listener, StopsAtOnceWhileAClientIsSilent) {
  TempDir dir;
  const std::string path = dir.path + "/s.sock";
  Inbox inbox;
  auto listener = start(path, inbox, {.connection_deadline = std::chrono::hours(1)});
  ASSERT_TRUE(listener);
  int silent = connect_to(path);
  ASSERT_GE(silent, 0);
  send_all(silent, "/w"s);
  std::this_thread::sleep_for(50ms);  // let the listener start reading it
  listener.reset();  // would hang for the deadline if stopping waited for the client
  ::close(silent);
  EXPECT_TRUE(inbox.wait_for(0).empty());
}

TEST(Listener, FailsWhereItCannotBind) {
  Inbox inbox;
  EXPECT_FALSE(si::Listener::start("/nonexistent-dir/s.sock", inbox.handler()));
  EXPECT_FALSE(si::Listener::start("/tmp/" + std::string(120, 'x'), inbox.handler()));
}

// A socket that listens but is never served, as a stopped instance's is: the kernel takes the
// connection and the bytes.
int unserved_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0)
    ADD_FAILURE() << std::strerror(errno);
  return fd;
}

TEST(Forward, TellsWhatItFoundAndDelivers) {
  TempDir dir;
  const std::string path = dir.path + "/s.sock";
  const auto soon = [] { return std::chrono::steady_clock::now() + 300ms; };
  EXPECT_EQ(si::forward(path, "x", soon()), si::Reach::absent);  // ENOENT
  {  // a socket file whose owner has gone: ECONNREFUSED
    int fd = unserved_socket(path);
    ::close(fd);
  }
  EXPECT_EQ(si::forward(path, "x", soon()), si::Reach::absent);
  EXPECT_EQ(si::forward(dir.path + "/file/s.sock", "x", soon()), si::Reach::absent);
  { std::ofstream(dir.path + "/file") << "not a directory"; }
  EXPECT_EQ(si::forward(dir.path + "/file/s.sock", "x", soon()), si::Reach::unreachable);
  EXPECT_EQ(si::forward("/tmp/" + std::string(120, 'x'), "x", soon()), si::Reach::unreachable);
  ::unlink(path.c_str());

  // Alive in the kernel only: connected and sent, but no answer by the deadline.
  {
    int stopped = unserved_socket(path);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(si::forward(path, "/w\0\0app"s, soon()), si::Reach::no_answer);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    ::close(stopped);
    ::unlink(path.c_str());
  }
  // An instance of an earlier version reads the message and closes without an answer.
  {
    int earlier = unserved_socket(path);
    std::thread serve([&] {
      int connection = ::accept(earlier, nullptr, nullptr);
      char buffer[64];
      while (::read(connection, buffer, sizeof buffer) > 0) {
      }
      ::close(connection);
    });
    EXPECT_EQ(si::forward(path, "/w\0\0app"s, soon()), si::Reach::forwarded);
    serve.join();
    ::close(earlier);
    ::unlink(path.c_str());
  }

  Inbox inbox;
  auto listener = start(path, inbox);
  ASSERT_TRUE(listener);
  const std::string big(300 * 1024, 'b');  // more than a socket buffer holds
  const auto later = std::chrono::steady_clock::now() + 20s;
  EXPECT_EQ(si::forward(path, si::encode_message({"/w", {"app", big}}), later),
            si::Reach::forwarded);
  EXPECT_EQ(inbox.wait_for(1), (std::vector<si::Message>{{"/w", {"app", big}}}));
  // Over the limit: refused before a byte is sent, so the listener gets nothing at all.
  EXPECT_EQ(si::forward(path, "/w\0\0app\0"s + std::string(2000, 'x'), later, 1024),
            si::Reach::too_large);
  EXPECT_EQ(si::forward(path, "/w\0\0app\0small"s, later, 1024), si::Reach::forwarded);
  EXPECT_EQ(inbox.wait_for(2).back(), (si::Message{"/w", {"app", "small"}}));
  EXPECT_EQ(inbox.wait_for(2).size(), 2u);
}

// Runs `body` in a child process as the user "nobody"; returns its exit status.
template <class Body>
int as_nobody(Body body) {
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return -1;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here: the parent has threads.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Listener, ClosesAnotherUsersConnectionUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  const std::string path = dir.path + "/s.sock";
  Inbox inbox;
  auto listener = start(path, inbox);
  ASSERT_TRUE(listener);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const std::string message = "/w\0\0app\0from nobody"s;

  // The owner-only file keeps another user out altogether.
  EXPECT_EQ(as_nobody([&] {
              int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
              int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
              return rc == 0 ? 0 : errno == EACCES ? 13 : 1;
            }),
            13);

  // With the file opened up, the listener itself refuses: it closes without reading, so the
  // client sees its connection end while it waits for an answer that never comes.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(as_nobody([&] {
              int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
              if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                return 2;
              // The listener may have closed already, so a failed send is a refusal too.
              if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0)
                return errno == EPIPE || errno == ECONNRESET ? 0 : 3;
              ::shutdown(fd, SHUT_WR);
              char byte;
              ssize_t n = ::read(fd, &byte, 1);
              return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 4;
            }),
            0);
  send_raw(path, "/w\0\0app\0from root"s);
  EXPECT_EQ(inbox.wait_for(1), (std::vector<si::Message>{{"/w", {"app", "from root"}}}));
}

TEST(Forward, SendsNothingToAnotherUsersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
  const std::string path = dir.path + "/s.sock";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_TRUE(nobody);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Theirs listens with its file open to all; it would report any byte it read.
  pid_t theirs = ::fork();
  if (theirs == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    int fd = unserved_socket(path);
    ::chmod(path.c_str(), 0666);
    (void)!::write(ready[1], "r", 1);
    int connection = ::accept(fd, nullptr, nullptr);
    char byte;
    ::_exit(::read(connection, &byte, 1) > 0 ? 1 : 0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(si::forward(path, "/w\0\0app"s, std::chrono::steady_clock::now() + 5s),
            si::Reach::unreachable);
  int status = 0;
  ::waitpid(theirs, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
