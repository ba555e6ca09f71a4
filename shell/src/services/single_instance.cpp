#include "shell/services/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "services/utf8.h"

namespace shell::single_instance {

using detail::is_valid_utf8;
using detail::replace_invalid_utf8;

std::string socket_path(std::string_view identifier) {
  std::string path = "/tmp/";
  for (char c : identifier)
    path += (c == '.' || c == '-') ? '_' : c;
  path += "_si.sock";
  return path;
}

std::string encode_message(std::string_view working_directory,
                           const std::vector<std::string>& arguments) {
  std::string out = replace_invalid_utf8(working_directory);
  out.append(2, '\0');
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i != 0) out += '\0';
    out += replace_invalid_utf8(arguments[i]);
  }
  return out;
}

std::optional<Message> decode_message(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  Message message;
  std::string_view argument_text;
  if (std::size_t split = bytes.find(std::string_view("\0\0", 2));
      split != std::string_view::npos) {
    message.working_directory = std::string(bytes.substr(0, split));
    argument_text = bytes.substr(split + 2);
  }
  for (;;) {
    std::size_t zero = argument_text.find('\0');
    message.arguments.emplace_back(argument_text.substr(0, zero));
    if (zero == std::string_view::npos) break;
    argument_text.remove_prefix(zero + 1);
  }
  return message;
}

std::string working_directory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

namespace {

// A file descriptor that closes itself.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[nodiscard]] bool fill_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

[[nodiscard]] bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid();
}

// connect(2), finishing a connection that a signal interrupted.
[[nodiscard]] int connect_to(int fd, const sockaddr_un& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
  if (errno != EINTR) return errno;
  pollfd wait{fd, POLLOUT, 0};
  while (::poll(&wait, 1, -1) < 0)
    if (errno != EINTR) return errno;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

[[nodiscard]] Reach reach_for(int error) {
  return error == ENOENT || error == ECONNREFUSED ? Reach::absent : Reach::unreachable;
}

[[nodiscard]] int listen_backlog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int value = 0;
  if (in >> value && value > 0) return value;
  return SOMAXCONN;
}

}  // namespace

Reach forward(const std::string& path, std::string_view message) {
  sockaddr_un address;
  if (!fill_address(path, address)) return Reach::unreachable;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Reach::unreachable;
  if (int error = connect_to(fd.get(), address); error != 0) return reach_for(error);
  // Another user's listener gets nothing of ours, and its path is not ours to claim.
  if (!peer_is_this_user(fd.get())) return Reach::unreachable;
  while (!message.empty()) {
    ssize_t sent = ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return reach_for(errno);
    }
    message.remove_prefix(static_cast<std::size_t>(sent));
  }
  return Reach::forwarded;
}

// Listener ----------------------------------------------------------------------------------------

Result<std::unique_ptr<Listener>> Listener::start(std::string path, MessageHandler handler,
                                                  Limits limits) {
  // errno is read first, before building the text can disturb it.
  const auto failure = [](std::string_view what, const std::string& where = {}) {
    const int error = errno;
    std::string text(what);
    if (!where.empty()) text += " " + where;
    return Error{text + ": " + std::strerror(error)};
  };
  sockaddr_un final_address;
  if (!fill_address(path, final_address)) return Error{"socket path too long: " + path};

  // The socket is bound inside a directory only this user can enter, made owner-only there and
  // then renamed into place, so no other user can reach it, even for a moment. It listens before
  // it appears, so a later launch never finds it refusing connections.
  std::string::size_type slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string(".")
                                : slash == 0               ? std::string("/")
                                                           : path.substr(0, slash);
  std::string private_dir = directory + "/.si-XXXXXX";
  if (::mkdtemp(private_dir.data()) == nullptr) return failure("mkdtemp", private_dir);
  const std::string bound_path = private_dir + "/s";
  struct Cleanup {
    const std::string& bound_path;
    const std::string& private_dir;
    ~Cleanup() {
      ::unlink(bound_path.c_str());
      ::rmdir(private_dir.c_str());
    }
  } cleanup{bound_path, private_dir};

  sockaddr_un bound_address;
  if (!fill_address(bound_path, bound_address)) return Error{"socket path too long: " + bound_path};
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return failure("socket");
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&bound_address),
             sizeof bound_address) != 0)
    return failure("bind", bound_path);
  if (::chmod(bound_path.c_str(), 0600) != 0) return failure("chmod", bound_path);
  if (::listen(socket.get(), listen_backlog()) != 0) return failure("listen");
  struct stat made {};
  if (::lstat(bound_path.c_str(), &made) != 0) return failure("stat", bound_path);
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0) return failure("eventfd");
  if (::rename(bound_path.c_str(), path.c_str()) != 0) return failure("rename to", path);

  auto listener = std::make_unique<Listener>(Key{}, std::move(path), socket.release(),
                                             stop.release(), std::move(handler), limits);
  listener->device_ = made.st_dev;
  listener->inode_ = made.st_ino;
  listener->thread_ = std::thread([raw = listener.get()] { raw->serve(); });
  return listener;
}

Listener::Listener(Key, std::string path, int socket, int stop, MessageHandler handler,
                   Limits limits)
    : path_(std::move(path)),
      socket_(socket),
      stop_(stop),
      handler_(std::move(handler)),
      limits_(limits) {}

Listener::~Listener() {
  const std::uint64_t one = 1;
  if (::write(stop_, &one, sizeof one) < 0) {
    // An eventfd write fails only on overflow, which a single write cannot reach.
  }
  if (thread_.joinable()) thread_.join();
  ::close(socket_);
  ::close(stop_);
  // A later launch may have replaced the file with its own: leave that one alone.
  struct stat now {};
  if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_)
    ::unlink(path_.c_str());
}

void Listener::serve() {
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection >= 0) {
      serve_connection(connection);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      // Out of descriptors or similar: wait a little rather than spin, then accept again.
      pollfd wait{stop_, POLLIN, 0};
      if (::poll(&wait, 1, 10) > 0) return;
    }
  }
}

void Listener::serve_connection(int fd) {
  UniqueFd connection(fd);
  // Another user's connection is closed unread.
  if (!peer_is_this_user(connection.get())) return;
  std::optional<std::string> bytes = read_all(connection.get());
  if (!bytes) return;
  std::optional<Message> message = decode_message(*bytes);
  if (!message) return;
  handler_(std::move(*message));
  // The connection closes here, after the handler has returned.
}

std::optional<std::string> Listener::read_all(int fd) {
  std::string received;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      if (received.size() > limits_.max_bytes) return std::nullopt;
      continue;
    }
    if (n == 0) return received;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(limits_.idle.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;  // failed, or silent for too long
    if (fds[1].revents != 0) return std::nullopt;
  }
}

// The service
// ---------------------------------------------------------------------------------------

SingleInstance::SingleInstance(Handler handler, Limits limits)
    : handler_(std::move(handler)), limits_(limits) {}

void SingleInstance::initialise(App& app) {
  const std::string path = socket_path(app.context().identity.identifier);
  switch (forward(path, encode_message(working_directory(), app.arguments()))) {
    case Reach::forwarded:
      // Nothing else has started yet (no display, no threads of ours), so there is nothing to
      // release: leave at once, without running the half-built application's destructors.
      std::fflush(nullptr);
      std::_Exit(0);
    case Reach::unreachable:
      role_ = Role::ordinary;
      return;
    case Reach::absent:
      break;
  }
  ::unlink(path.c_str());  // an abandoned file; failure to delete is of no consequence
  // The handler gets its own handle for each call; the listener holds no strong reference, so
  // the application's release is not kept waiting on it.
  std::weak_ptr<detail::Runtime> runtime = app.runtime();
  auto started = Listener::start(
      path,
      [runtime, handler = handler_](Message message) {
        if (std::shared_ptr<detail::Runtime> alive = runtime.lock()) {
          App handle(std::move(alive));
          if (handler)
            handler(handle, std::move(message.arguments), std::move(message.working_directory));
        }
      },
      limits_);
  if (started) {
    listener_ = std::move(started).value();
    role_ = Role::first_listening;
  } else {
    role_ = Role::first_not_listening;
  }
}

std::unique_ptr<Service> service(Handler handler) {
  return std::make_unique<SingleInstance>(std::move(handler));
}

}  // namespace shell::single_instance
