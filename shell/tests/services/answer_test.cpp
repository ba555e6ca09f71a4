// The listener's one-byte answer: `taken` only for a whole, well-formed message, `refused`
// whenever it drops one, and how a launch's forward reads each.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "listener_fixture.h"
#include "shell/services/single_instance.h"

namespace {

namespace si = shell::single_instance;
using namespace std::string_literals;
using namespace std::chrono_literals;

using listener_fixture::address_of;
using listener_fixture::Inbox;
using listener_fixture::start;
using listener_fixture::TempDir;

// A connected client whose reads give up after a generous time rather than hang the test.
int connect_to(const std::string& path) {
  const int fd = listener_fixture::connect_to(path);
  if (fd < 0) {
    ADD_FAILURE() << "connect: " << std::strerror(errno);
    return -1;
  }
  const timeval patience{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return fd;
}

// Sends the whole message as a launch does and returns the answer (nullopt: closed without one).
std::optional<char> send_and_hear(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) break;  // refused mid-way: the answer is already there
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  char byte = 0;
  if (::recv(fd, &byte, 1, 0) == 1) return byte;
  return std::nullopt;
}

[[nodiscard]] bool answered(int fd) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, 0) == 1;
}

TEST(Answer, TakenOnlyForAWholeWellFormedMessageAndThenHandled) {
  TempDir dir;
  const std::string path = dir.path + "/s.sock";
  Inbox inbox;
  auto listener = start(path, inbox, {.max_bytes = 1024});
  ASSERT_TRUE(listener);
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<si::Message> handled;  // none: refused
  };
  const Case cases[] = {
      {"well formed", "/w\0\0app\0vantrel://auth?code=c"s,
       si::Message{"/w", {"app", "vantrel://auth?code=c"}}},
      {"not UTF-8", "/w\0\0app\0\xFF"s, std::nullopt},
      {"a directory that is not UTF-8", "\xC3\0\0app"s, std::nullopt},
      {"over the limit", "/w\0\0app\0"s + std::string(4096, 'x'), std::nullopt},
      {"at the limit", "/w\0\0app\0"s + std::string(1024 - 8, 'x'),
       si::Message{"/w", {"app", std::string(1024 - 8, 'x')}}},
      {"empty", "", si::Message{"", {""}}},
  };
  std::vector<si::Message> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(send_and_hear(fd, c.bytes), c.handled ? si::answer::taken : si::answer::refused);
    ::close(fd);
    if (c.handled) expected.push_back(*c.handled);
  }
  EXPECT_EQ(inbox.wait_for(expected.size()), expected);
}

// Sixteen connections are read at once: the sixteenth is served while fifteen others stall,
// and a seventeenth waits in the kernel's queue until a stalled one has been cut.
TEST(Answer, SixteenConnectionsAtOnceAndTheNextWaitsItsTurn) {
  TempDir dir;
  {
    Inbox inbox;
    const std::string path = dir.path + "/long.sock";
    auto listener = start(path, inbox, {.connection_deadline = std::chrono::hours(1)});
    ASSERT_TRUE(listener);
    std::vector<int> stalled;
    for (int i = 0; i < 15; ++i)
      stalled.push_back(connect_to(path));
    int sixteenth = connect_to(path);
    EXPECT_EQ(send_and_hear(sixteenth, "/w\0\0app\0sixteenth"s), si::answer::taken);
    ::close(sixteenth);
    for (int fd : stalled) {
      EXPECT_FALSE(answered(fd));
      ::close(fd);
    }
  }
  Inbox inbox;
  const std::string path = dir.path + "/short.sock";
  auto listener = start(path, inbox, {.connection_deadline = 2s});
  ASSERT_TRUE(listener);
  std::vector<int> stalled;
  for (int i = 0; i < 16; ++i)
    stalled.push_back(connect_to(path));
  int next = connect_to(path);
  EXPECT_EQ(send_and_hear(next, "/w\0\0app\0next"s), si::answer::taken);
  // The listener refused a stalled one before it took this one in: that answer is here already.
  std::size_t cut = 0;
  for (int fd : stalled)
    cut += answered(fd) ? 1u : 0u;
  EXPECT_GE(cut, 1u) << "the seventeenth was read beside sixteen others";
  ::close(next);
  for (int fd : stalled)
    ::close(fd);
  EXPECT_EQ(inbox.wait_for(1), (std::vector<si::Message>{{"/w", {"app", "next"}}}));
}

TEST(Answer, AListenerThatStopsRefusesWhatItIsStillReading) {
  TempDir dir;
  const std::string path = dir.path + "/s.sock";
  Inbox inbox;
  auto listener = start(path, inbox, {.connection_deadline = std::chrono::hours(1)});
  ASSERT_TRUE(listener);
  int unfinished = connect_to(path);
  ASSERT_EQ(::send(unfinished, "/w\0\0app", 7, MSG_NOSIGNAL), 7);
  // A second, whole message shows that the listener has taken the first one in.
  int whole = connect_to(path);
  EXPECT_EQ(send_and_hear(whole, "/w\0\0app"s), si::answer::taken);
  ::close(whole);
  listener.reset();
  char byte = 0;
  EXPECT_EQ(::recv(unfinished, &byte, 1, 0), 1);
  EXPECT_EQ(byte, si::answer::refused);
  ::close(unfinished);
}

// A stand-in instance that reads what it is sent, then answers `byte` (or nothing) and closes.
struct StandIn {
  int socket = -1;
  std::thread thread;
  StandIn(const std::string& path, std::optional<char> byte, bool read_first = true) {
    socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, 4) != 0)
      ADD_FAILURE() << std::strerror(errno);
    thread = std::thread([this, byte, read_first] {
      int connection = ::accept(socket, nullptr, nullptr);
      char buffer[256];
      if (read_first)
        while (::read(connection, buffer, sizeof buffer) > 0) {
        }
      if (byte) (void)!::send(connection, &*byte, 1, MSG_NOSIGNAL);
      ::close(connection);
    });
  }
  ~StandIn() {
    thread.join();
    ::close(socket);
  }
};

TEST(Answer, ALaunchCountsOnlyTakenOrAnEarlierVersionsSilentCloseAsHandedOver) {
  TempDir dir;
  struct Case {
    const char* what;
    std::optional<char> byte;
    bool read_first;
    si::Reach reach;
  };
  const Case cases[] = {
      {"taken", si::answer::taken, true, si::Reach::forwarded},
      {"refused", si::answer::refused, true, si::Reach::refused},
      {"a byte it does not know", 'x', true, si::Reach::refused},
      {"closed without a byte after reading it all", std::nullopt, true, si::Reach::forwarded},
      {"refused before reading it all", si::answer::refused, false, si::Reach::refused},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path + "/s" + std::to_string(round++);
    StandIn stand_in(path, c.byte, c.read_first);
    EXPECT_EQ(si::forward(path, "/w\0\0app\0link"s, std::chrono::steady_clock::now() + 30s),
              c.reach);
  }
}

}  // namespace
