#pragma once
// One running instance per identifier: a later launch forwards its working directory and
// arguments over a Unix-domain socket and exits with status 0.
//
// Only the same user's processes take part: the socket file is owner-only, the listener closes a
// connection from another user unread, and a launch that reaches another user's listener neither
// forwards nor claims.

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

// Called on the listener's worker thread, one connection at a time.
using Handler = std::function<void(App& app, std::vector<std::string> arguments,
                                   std::string working_directory)>;

// "/tmp/" + identifier with "." and "-" replaced by "_" + "_si.sock".
[[nodiscard]] std::string socket_path(std::string_view identifier);

// Working directory, two zero bytes, arguments joined by one zero byte; invalid UTF-8 in any of
// them replaced by U+FFFD.
[[nodiscard]] std::string encode_message(std::string_view working_directory,
                                         const std::vector<std::string>& arguments);
struct Message {
  std::string working_directory;
  std::vector<std::string> arguments;
  bool operator==(const Message&) const = default;
};
// Splits received bytes; nullopt for bytes that are not UTF-8.
[[nodiscard]] std::optional<Message> decode_message(std::string_view bytes);

// The current directory, or empty when it cannot be determined.
[[nodiscard]] std::string working_directory();

// What a launch found when it tried to reach a running instance.
enum class Reach {
  forwarded,    // the message went to a listener of this user
  absent,       // nothing there (ENOENT) or nobody listening (ECONNREFUSED): claim
  unreachable,  // any other failure, another user's listener among them: run on alone
};
[[nodiscard]] Reach forward(const std::string& path, std::string_view message);

// How long a connection may stay silent, and how much it may send, before it is dropped unread.
// One connection is served at a time, so a stalled sender must not hold the instance.
struct Limits {
  std::chrono::milliseconds idle = std::chrono::seconds(5);
  std::size_t max_bytes = std::size_t{1} << 20;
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
  // does. `handler` runs on the worker thread, one connection at a time.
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
  void serve_connection(int connection);
  // The received bytes, or nullopt when the connection failed, stalled, grew too big or the
  // listener is stopping.
  [[nodiscard]] std::optional<std::string> read_all(int fd);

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
  ordinary,             // could not reach the path and did not claim it
};

class SingleInstance : public Service {
 public:
  explicit SingleInstance(Handler handler, Limits limits = {});
  std::string_view group() const override { return "single-instance"; }
  // Claims the context identifier's socket or forwards to its listener. A forwarding launch
  // ends here: standard streams are flushed and the process exits with status 0 at once, since
  // nothing else of the application has been started.
  void initialise(App& app) override;
  [[nodiscard]] Role role() const { return role_; }

 private:
  Handler handler_;
  Limits limits_;
  Role role_ = Role::ordinary;
  std::unique_ptr<Listener> listener_;
};

// The service for the context's identifier.
[[nodiscard]] std::unique_ptr<Service> service(Handler handler);

}  // namespace shell::single_instance
