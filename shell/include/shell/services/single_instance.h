#pragma once
// One running instance per identifier and user: a later launch hands its working directory and
// arguments to the running instance over a Unix-domain socket and ends.
//
// Only the same user's processes take part. The socket and the lock that decides who is the
// instance live in the user's runtime folder, or in a folder of the user's own in the cache
// (per-user names in /tmp only where that path is too long for a socket address); the socket
// file is owner-only, the listener closes a connection from another user unread, and a launch
// that reaches another user's listener neither forwards nor claims. Every wait is bounded: a
// connection has a total deadline on the listener, and a later launch gives up when the instance
// does not answer in time.
//
// The listener answers each connection with one byte once it has decided: `taken` when the
// message was whole and well formed (and is then handled), `refused` when it dropped it for any
// reason. A launch ends with status 0 only on `taken`, or when the connection closes without a
// byte after the whole message (an instance of an earlier version, which never answers).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace shell::single_instance {

// Called on the listener's worker thread, one message at a time.
using Handler = std::function<void(App& app, std::vector<std::string> arguments,
                                   std::string working_directory)>;

// Identifier with "." and "-" replaced by "_", then "_si.sock".
[[nodiscard]] std::string socket_name(std::string_view identifier);

// Where the socket and its lock file live.
struct Location {
  std::string directory;
  std::string socket;  // in the runtime folder: directory + "/" + socket_name
  std::string lock;    // beside it, ".lock" in place of ".sock"
};
// In the user's runtime folder `runtime_dir` ($XDG_RUNTIME_DIR) when it is usable: an absolute
// path to a real directory (not a symbolic link) of this user's with mode 0700, short enough for
// a socket address. Otherwise in `cache_home` + "/" + identifier, a folder of the user's own that
// no one else can create: made 0700 when missing, narrowed to 0700 when it is a real directory of
// this user's with a wider mode, and refused (an error) when it is anything else. Only where that
// path is too long for a socket address, or there is no absolute `cache_home`, under
// `shared_parent` with the user id in the names ("/tmp/com_vantrel_desktop_si-1000.sock"); there
// anyone may take a name first, which the lock and the listener then refuse.
[[nodiscard]] Result<Location> locate(std::string_view identifier, const char* runtime_dir,
                                      std::string_view cache_home,
                                      std::string_view shared_parent = "/tmp");
// $XDG_CACHE_HOME when it is absolute, otherwise $HOME/.cache; empty without an absolute HOME.
[[nodiscard]] std::string user_cache_folder();

// What one launch hands over. On the wire: the working directory, two zero bytes, then the
// arguments joined by one zero byte, all as UTF-8 (invalid sequences replaced by U+FFFD); the
// message ends where the connection ends. To carry more, add a field here and its form to both
// functions below, keeping the reading of today's fields as it is: an instance of an earlier
// version reads every message by the form above.
//
// The launch's activation token, when it has one, goes last as one more argument: the prefix
// below, then the token. The prefix never starts a URL, so an instance of an earlier version sees
// an argument that is not an absolute URL and ignores it; a message without it reads as before.
// When the launch's own last argument starts with the prefix, the token argument is sent even
// without a token (empty), so that only the one added is ever taken for it.
struct Message {
  std::string working_directory;
  std::vector<std::string> arguments;
  std::optional<std::string> activation_token = std::nullopt;
  bool operator==(const Message&) const = default;
};
inline constexpr std::string_view activation_token_prefix = "--activation-token=";
[[nodiscard]] std::string encode_message(const Message& message);
// Splits received bytes; nullopt for bytes that are not UTF-8.
[[nodiscard]] std::optional<Message> decode_message(std::string_view bytes);

// The current directory, or empty when it cannot be determined.
[[nodiscard]] std::string working_directory();

struct Limits {
  // From a connection's accept to its last byte, whatever the sender does meanwhile; a slower
  // one is refused (one whose last byte had arrived while the listener was busy is still taken).
  std::chrono::milliseconds connection_deadline = std::chrono::seconds(2);
  // Connections read side by side, so that a slow one holds nobody else up; more wait in the
  // kernel's queue (not refused: a burst of launches is served in turn).
  std::size_t connections_at_once = 16;
  // The longest message: the listener drops a longer one, and a launch refuses to send it.
  std::size_t max_bytes = std::size_t{1} << 20;
  // How long a later launch waits, from its first try, for the instance to take its message
  // and answer.
  std::chrono::milliseconds answer_deadline = std::chrono::seconds(3);
};

// The listener's one-byte answers.
namespace answer {
inline constexpr char taken = '\x06';
inline constexpr char refused = '\x15';
}  // namespace answer

// What a launch found when it tried to hand a message to a listener.
enum class Reach {
  forwarded,    // the listener answered `taken`, or closed without a byte once it had the whole
                // message (an instance of an earlier version)
  refused,      // the listener answered that it dropped the message (or answered anything else)
  absent,       // nothing there (ENOENT), nobody listening (ECONNREFUSED), or the connection
                // ended, unanswered, before the listener had read it all: nobody took it
  no_answer,    // connected, but no answer by the deadline; the listener will not take it later
  too_large,    // longer than the limit: refused before anything was sent
  unreachable,  // any other failure, another user's listener among them
};
[[nodiscard]] Reach forward(const std::string& path, std::string_view message,
                            std::chrono::steady_clock::time_point deadline,
                            std::size_t max_bytes = Limits{}.max_bytes);

// An exclusive flock on the lock file: its holder is the instance. The kernel releases it when
// the process ends, however it ends; a holder that ends normally also removes the file.
class InstanceLock {
 public:
  // Opens (making it when missing) an owner-only regular file of this user's, not through a
  // symbolic link.
  [[nodiscard]] static Result<InstanceLock> open(const std::string& path);
  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();
  // Takes the lock if nobody holds it; never waits.
  [[nodiscard]] bool try_take();

 private:
  InstanceLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release();
  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

// The listening socket and its accept loop on a worker thread of its own. Destroying it stops
// the loop, joins the thread and deletes the socket file if it is still the one it made.
class Listener {
  struct Key {
    explicit Key() = default;
  };

 public:
  using MessageHandler = std::function<void(Message)>;
  // Binds an owner-only socket and moves it over whatever is at `path`; fails when any step
  // does. Each connection gets one byte back: `taken` once its whole message has been read and
  // decoded, after which `handler` runs on the worker thread, one message at a time; `refused`
  // when it is dropped (its deadline, its size, bytes that are not UTF-8, the listener stopping).
  // A message whose sender has gone before it could be told is not handled.
  [[nodiscard]] static Result<std::unique_ptr<Listener>> start(std::string path,
                                                               MessageHandler handler,
                                                               Limits limits = {});
  // Made by start() only.
  Listener(Key, std::string path, int socket, int stop, MessageHandler handler, Limits limits);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  void serve();

  std::string path_;
  int socket_;  // owned
  int stop_;    // owned eventfd: readable once the listener is asked to stop
  MessageHandler handler_;
  Limits limits_;
  unsigned long long device_ = 0, inode_ = 0;  // the socket file this listener made
  std::thread thread_;
};

enum class Role {
  first_listening,      // claimed the path and listens
  first_not_listening,  // claimed the path but could not bind or listen
  ordinary,             // could not use the path and did not claim it
};

class SingleInstance : public Service {
 public:
  explicit SingleInstance(Handler handler, Limits limits = {});
  std::string_view group() const override { return "single-instance"; }
  // Takes the instance lock and listens, or hands this launch's message to the holder. A launch
  // that handed it over ends with status 0; one whose message is too long, was refused, or
  // whose instance does not answer in time, says so in one line on standard error and ends with
  // status 1.
  // Where the socket cannot be claimed, one line says so and the launch runs on by itself.
  [[nodiscard]] Launch initialise(App& app) override;
  [[nodiscard]] Role role() const { return role_; }

 private:
  void claim(App& app, const Location& location, InstanceLock lock);

  Handler handler_;
  Limits limits_;
  Role role_ = Role::ordinary;
  // Declared before the listener, so it is released after the socket file has gone.
  InstanceLock lock_;
  std::unique_ptr<Listener> listener_;
};

// The service for the context's identifier.
[[nodiscard]] std::unique_ptr<Service> service(Handler handler);

}  // namespace shell::single_instance
