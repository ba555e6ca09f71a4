// The launch's activation token through the instance message: its form, readable by instances
// of earlier versions, and the instance's use of it for the focus that the forwarded launch asks.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "shell/services/single_instance.h"
#include "shell/testing/test_platform.h"
#include "url/url.h"

namespace {

namespace si = shell::single_instance;
using shell::testing::Request;
using shell::testing::TestPlatform;
using Kind = Request::Kind;
using namespace std::string_literals;
using namespace std::chrono_literals;

std::vector<std::string> split_at_zeros(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    std::size_t zero = text.find('\0');
    pieces.emplace_back(text.substr(0, zero));
    if (zero == std::string_view::npos) return pieces;
    text.remove_prefix(zero + 1);
  }
}

TEST(InstanceMessageToken, GoesLastAsAnArgumentThatAnEarlierInstanceIgnores) {
  const std::vector<std::string> arguments = {"/usr/bin/vantrel-desktop",
                                              "vantrel://auth?code=abc"};
  // Tokens of every kind seen in the wild, and ones that would parse as URLs on their own.
  for (const std::string token : {"7cbbcd472933d5f7dec09f022b9404c8", "host-42-app_TIME1234",
                                  "https://example.com/", "a:b", " x"}) {
    SCOPED_TRACE(token);
    const std::string bytes = si::encode_message({"/home/u", arguments, token});
    EXPECT_EQ(bytes,
              "/home/u\0\0/usr/bin/vantrel-desktop\0vantrel://auth?code=abc\0"
              "--activation-token="s +
                  token);
    EXPECT_EQ(si::decode_message(bytes), (si::Message{"/home/u", arguments, token}));

    // What an earlier instance makes of it: the same arguments and one more, which it ignores
    // for not being an absolute URL.
    std::vector<std::string> seen = split_at_zeros(bytes.substr(bytes.find("\0\0"s) + 2));
    ASSERT_EQ(seen.size(), arguments.size() + 1);
    EXPECT_TRUE(std::equal(arguments.begin(), arguments.end(), seen.begin()));
    EXPECT_FALSE(url::basic_url_parse(seen.back())) << seen.back();
  }
  // Without a token the message is today's.
  EXPECT_EQ(si::encode_message({"/home/u", arguments}),
            "/home/u\0\0/usr/bin/vantrel-desktop\0vantrel://auth?code=abc"s);
  // A token we could not hand to a display server is not sent.
  EXPECT_EQ(si::encode_message({"/", {"/p"}, "line\nbreak"}), "/\0\0/p"s);
}

TEST(InstanceMessageToken, OnlyTheLastArgumentAfterTheProgramIsTakenForIt) {
  struct Case {
    std::vector<std::string> sent;  // the arguments as they arrive
    std::vector<std::string> arguments;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {{"/p", "x", "--activation-token=t"}, {"/p", "x"}, "t"},
      {{"/p", "--activation-token=t", "x"}, {"/p", "--activation-token=t", "x"}, std::nullopt},
      {{"--activation-token=t"}, {"--activation-token=t"}, std::nullopt},  // the program path
      {{"/p", "--activation-token="}, {"/p"}, std::nullopt},
      {{"/p", "--activation-token=bad\x01"}, {"/p"}, std::nullopt},
      {{"/p", "--activation-token"}, {"/p", "--activation-token"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string bytes = "/\0\0"s;
    for (std::size_t i = 0; i < c.sent.size(); ++i)
      bytes += (i ? "\0"s : ""s) + c.sent[i];
    SCOPED_TRACE(bytes);
    EXPECT_EQ(si::decode_message(bytes), (si::Message{"/", c.arguments, c.token}));
  }
  // A launch whose own last argument looks like the token's keeps it: an empty token argument
  // goes after it.
  const std::vector<std::string> own = {"/p", "--activation-token=mine"};
  EXPECT_EQ(si::decode_message(si::encode_message({"/", own})), (si::Message{"/", own}));
  EXPECT_EQ(si::decode_message(si::encode_message({"/", own, "t"})), (si::Message{"/", own, "t"}));
}

// A private runtime folder for the instance socket.
struct RuntimeDir {
  std::string path;
  std::optional<std::string> saved;
  RuntimeDir() {
    std::string name = "/tmp/si-token-XXXXXX";
    if (!::mkdtemp(name.data())) std::abort();
    path = name;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved = old;
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeDir() {
    if (saved)
      ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(path);
  }
};

void send_raw(const std::string& path, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  ::shutdown(fd, SHUT_WR);
  char answer;
  (void)::recv(fd, &answer, 1, 0);  // the instance has the whole message
  ::close(fd);
}

TEST(SingleInstanceToken, TheForwardedLaunchsFocusCarriesItAndNoLaterOne) {
  RuntimeDir runtime;
  shell::Context context;
  context.identity.product_name = "Test";
  context.identity.identifier = "com.example.token-test";
  std::atomic<int> handled{0};
  shell::Builder builder;
  // As the program's handler: it focuses the window unless told not to (as when minimised).
  builder.service(
      si::service([&](shell::App& app, std::vector<std::string> arguments, std::string) {
        if (arguments.back() != "no-focus") (void)app.window("main")->focus();
        ++handled;
      }));
  auto owned = std::make_unique<TestPlatform>();
  TestPlatform& platform = *owned;
  shell::Application application = builder.build(context, std::move(owned)).value();
  platform.start_loop_here(application);
  shell::WindowOptions options;
  options.label = "main";
  options.start_url = url::basic_url_parse("https://app.example/").value();
  ASSERT_TRUE(application.handle().create_window(options));
  const std::string socket = runtime.path + "/" + si::socket_name(context.identity.identifier);

  // Carries out what the listener's thread posted, until `count` requests have come.
  auto requests_after = [&](const si::Message& message, std::size_t count) {
    platform.clear_requests();
    const int before = handled;
    send_raw(socket, si::encode_message(message));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((handled == before || platform.requests().size() < count) &&
           std::chrono::steady_clock::now() < deadline) {
      platform.drain_pending();
      std::this_thread::sleep_for(1ms);
    }
    platform.drain_pending();
    return platform.requests();
  };
  const Request dropped{Kind::activation_token, "", ""};
  const Request focus{Kind::focus, "main", ""};

  EXPECT_EQ(requests_after({"/", {"/p"}, "tok-1"}, 3),
            (std::vector<Request>{{Kind::activation_token, "", "tok-1"}, focus, dropped}));
  EXPECT_EQ(platform.window_state("main")->presented_with, "tok-1");

  // A token the handler had no focus for does not reach the next launch's focus.
  EXPECT_EQ(requests_after({"/", {"/p", "no-focus"}, "tok-2"}, 2),
            (std::vector<Request>{{Kind::activation_token, "", "tok-2"}, dropped}));
  EXPECT_EQ(requests_after({"/", {"/p"}}, 1), std::vector<Request>{focus});
  EXPECT_EQ(platform.window_state("main")->presented_with, std::nullopt);
}

}  // namespace
