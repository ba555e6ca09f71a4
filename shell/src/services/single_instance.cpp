#include "shell/services/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/unique_fd.h"
#include "base/utf8.h"
#include "core/launch_token.h"
#include "shell/log.h"

namespace shell::single_instance {

using Clock = std::chrono::steady_clock;

namespace {

using base::UniqueFd;

[[nodiscard]] bool fill_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

[[nodiscard]] bool fits_an_address(const std::string& path) {
  sockaddr_un address;
  return fill_address(path, address);
}

[[nodiscard]] bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid();
}

[[nodiscard]] int listen_backlog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int value = 0;
  if (in >> value && value > 0) return value;
  return SOMAXCONN;
}

// Milliseconds left until `deadline` for poll(2), rounded up so that a wait never ends early.
[[nodiscard]] int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits for `events` on `fd` until the deadline; false when it passed first or poll failed.
[[nodiscard]] bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd wait{fd, events, 0};
    const int ready = ::poll(&wait, 1, milliseconds_until(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Why `directory` cannot hold the socket, or nullopt when it is this user's own.
[[nodiscard]] std::optional<std::string> folder_problem(const std::string& directory) {
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0) return std::string(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return std::string("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return std::string("is not a directory");
  if (st.st_uid != ::geteuid()) return "belongs to user " + std::to_string(st.st_uid);
  if ((st.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    return std::string("has mode ") + mode + ", not 0700";
  }
  return std::nullopt;
}

[[nodiscard]] std::string mangled(std::string_view identifier) {
  std::string name;
  for (char c : identifier)
    name += (c == '.' || c == '-') ? '_' : c;
  return name + "_si";
}

}  // namespace

std::string socket_name(std::string_view identifier) {
  return mangled(identifier) + ".sock";
}

namespace {

// The folder of the user's own that holds the socket where there is no usable runtime folder:
// made 0700 when missing, narrowed to 0700 when it is a real directory of ours, nothing else.
// Opened without following a link and changed through the descriptor, so what is checked is
// what is changed.
[[nodiscard]] Result<> prepare_own_folder(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return Error{directory + ": " + std::strerror(errno)};
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      struct stat st {};
      const bool link = ::lstat(directory.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      return Error{directory + (link ? " is a symbolic link" : " is not a directory")};
    }
    return Error{directory + ": " + std::strerror(errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error{directory + ": " + std::strerror(errno)};
  if (st.st_uid != ::geteuid())
    return Error{directory + " belongs to user " + std::to_string(st.st_uid)};
  // Whatever the umask made of it, or an earlier program left.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
    return Error{directory + ": " + std::strerror(errno)};
  return Ok{};
}

}  // namespace

std::string user_cache_folder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
    return cache;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::string(home) + "/.cache";
  return {};
}

Result<Location> locate(std::string_view identifier, const char* runtime_dir,
                        std::string_view cache_home, std::string_view shared_parent) {
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    const std::string base = std::string(runtime_dir) + "/" + mangled(identifier);
    Location here{runtime_dir, base + ".sock", base + ".lock"};
    if (fits_an_address(here.socket) && !folder_problem(here.directory)) return here;
  }
  // No usable runtime folder: one of the user's own, which nobody else can create first.
  if (cache_home.starts_with('/')) {
    const std::string directory = std::string(cache_home) + "/" + std::string(identifier);
    const std::string base = directory + "/" + mangled(identifier);
    Location here{directory, base + ".sock", base + ".lock"};
    if (fits_an_address(here.socket)) {
      // The cache's own folder, as the cache convention makes it, when it is missing.
      if (::mkdir(std::string(cache_home).c_str(), 0700) != 0 && errno != EEXIST)
        return Error{std::string(cache_home) + ": " + std::strerror(errno)};
      if (Result<> ready = prepare_own_folder(directory); !ready) return ready.error();
      return here;
    }
  }
  // Only where that path is too long: names of this user's in the shared folder. Anyone may
  // take such a name first, and the sticky bit then keeps it theirs: the lock and the listener
  // refuse what is not plainly ours.
  const std::string base =
      std::string(shared_parent) + "/" + mangled(identifier) + "-" + std::to_string(::geteuid());
  Location here{std::string(shared_parent), base + ".sock", base + ".lock"};
  if (!fits_an_address(here.socket)) return Error{here.socket + " is too long for a socket"};
  return here;
}

std::string encode_message(const Message& message) {
  std::string out = base::utf8::replacing_invalid(message.working_directory);
  out.append(2, '\0');
  for (std::size_t i = 0; i < message.arguments.size(); ++i) {
    if (i != 0) out += '\0';
    base::utf8::append_replacing_invalid(message.arguments[i], out);
  }
  const bool token =
      message.activation_token && detail::is_activation_token(*message.activation_token);
  const bool looks_like_one =
      message.arguments.size() > 1 && message.arguments.back().starts_with(activation_token_prefix);
  if (token || looks_like_one) {
    out += '\0';
    out += activation_token_prefix;
    if (token) out += *message.activation_token;
  }
  return out;
}

std::optional<Message> decode_message(std::string_view bytes) {
  if (!base::utf8::is_valid(bytes)) return std::nullopt;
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
  // Never the program path, which comes first.
  if (message.arguments.size() > 1 &&
      message.arguments.back().starts_with(activation_token_prefix)) {
    std::string token = message.arguments.back().substr(activation_token_prefix.size());
    message.arguments.pop_back();
    if (detail::is_activation_token(token)) message.activation_token = std::move(token);
  }
  return message;
}

std::string working_directory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

// Forwarding ------------------------------------------------------------------------------------

namespace {

enum class Answer { taken, refused, closed, reset, none };

// Reads the listener's answer if it is there, without waiting.
[[nodiscard]] Answer read_answer(int fd) {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n == 1) return byte == answer::taken ? Answer::taken : Answer::refused;
    if (n == 0) return Answer::closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Answer::none;
    return Answer::reset;
  }
}

// At the deadline: closes our side for reading first, so that from here on the listener cannot
// answer (its send fails, and it drops the message); an answer already on its way still counts.
// Either the launch hears `taken` or the instance does not handle its message.
[[nodiscard]] Reach give_up(int fd) {
  if (::shutdown(fd, SHUT_RD) != 0) return Reach::no_answer;
  switch (read_answer(fd)) {
    case Answer::taken:
      return Reach::forwarded;
    case Answer::refused:
      return Reach::refused;
    case Answer::closed:
    case Answer::reset:
    case Answer::none:
      return Reach::no_answer;
  }
  return Reach::no_answer;
}

}  // namespace

Reach forward(const std::string& path, std::string_view message, Clock::time_point deadline,
              std::size_t max_bytes) {
  // The listener would drop it unread: better that the user hears so than a silent loss.
  if (message.size() > max_bytes) return Reach::too_large;
  sockaddr_un address;
  if (!fill_address(path, address)) return Reach::unreachable;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return Reach::unreachable;
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      break;
    const int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) return Reach::absent;
    if (error == EAGAIN || error == EINTR) {
      // The listener's queue is full: it is alive but behind, or stopped.
      if (Clock::now() >= deadline) return Reach::no_answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    return Reach::unreachable;
  }
  // Another user's listener gets nothing of ours, and its path is not ours to claim.
  if (!peer_is_this_user(fd.get())) return Reach::unreachable;
  while (!message.empty()) {
    const ssize_t sent = ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      message.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (wait_for(fd.get(), POLLOUT, deadline)) continue;
      return give_up(fd.get());
    }
    // Closed before it had all of it: refused (it says so before it closes), or the instance is
    // going away and read nothing of ours.
    if (errno == EPIPE || errno == ECONNRESET)
      return read_answer(fd.get()) == Answer::refused ? Reach::refused : Reach::absent;
    return Reach::unreachable;
  }
  // Our end of the message; the listener answers once it has read and decoded it. Bytes in the
  // kernel's buffer prove nothing (a stopped instance still accepts them): only the answer does.
  if (::shutdown(fd.get(), SHUT_WR) != 0) return Reach::unreachable;
  for (;;) {
    if (!wait_for(fd.get(), POLLIN, deadline)) return give_up(fd.get());
    switch (read_answer(fd.get())) {
      case Answer::taken:
        return Reach::forwarded;
      case Answer::refused:
        return Reach::refused;
      case Answer::closed:
        return Reach::forwarded;  // an earlier version, which closes once it has handled it
      case Answer::reset:
        return Reach::absent;  // gone with our message unread
      case Answer::none:
        continue;
    }
  }
}

// The instance lock -----------------------------------------------------------------------------

namespace {

// Opens the lock file: a regular file of this user's, not reached through a symbolic link.
[[nodiscard]] Result<int> open_lock_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0 && errno == ELOOP) return Error{path + " is a symbolic link"};
  if (fd.get() < 0) return Error{path + ": " + std::strerror(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error{path + ": " + std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return Error{path + " is not a regular file"};
  if (st.st_uid != ::geteuid())
    return Error{path + " belongs to user " + std::to_string(st.st_uid)};
  return fd.release();
}

// Whether `fd` is still the file at `path` (its holder removes it when it lets go).
[[nodiscard]] bool is_the_file_at(int fd, const std::string& path) {
  struct stat open_file {
  }, at_path{};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &at_path) == 0 &&
         open_file.st_dev == at_path.st_dev && open_file.st_ino == at_path.st_ino;
}

}  // namespace

Result<InstanceLock> InstanceLock::open(const std::string& path) {
  Result<int> fd = open_lock_file(path);
  if (!fd) return fd.error();
  return InstanceLock(path, *fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      held_(std::exchange(other.held_, false)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  release();
}

void InstanceLock::release() {
  // The holder removes the file before it lets go, so no lock file outlives a normal end; a
  // launch that opened it meanwhile sees that it is gone once it has the lock, and opens anew.
  if (held_ && is_the_file_at(fd_, path_)) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  held_ = false;
}

bool InstanceLock::try_take() {
  if (held_) return true;
  // Bounded: each turn means that a holder let go in between, which cannot go on for long.
  for (int turn = 0; fd_ >= 0 && turn < 100; ++turn) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (is_the_file_at(fd_, path_)) return held_ = true;
    // Locked a file its holder had removed: the lock that counts is the one at the path now.
    Result<int> fresh = open_lock_file(path_);
    ::close(fd_);
    fd_ = fresh ? *fresh : -1;
  }
  return false;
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
      limits_(limits) {
  limits_.connections_at_once = std::max<std::size_t>(limits_.connections_at_once, 1);
}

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

namespace {

// A connection being read, with the moment it is dropped at whatever it has sent.
struct Incoming {
  UniqueFd fd;
  std::string received;
  Clock::time_point deadline;
};

enum class Progress { more, whole, failed };

// Reads what has arrived, without waiting.
[[nodiscard]] Progress read_some(Incoming& connection, std::size_t max_bytes) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(connection.fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      connection.received.append(buffer, static_cast<std::size_t>(n));
      if (connection.received.size() > max_bytes) return Progress::failed;
      continue;
    }
    if (n == 0) return Progress::whole;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::more;
    return Progress::failed;
  }
}

// The connection's one answer; it closes when `connection` goes. A sender that has gone (one
// that sends and closes at once, as the message's form allows) cannot hear it, which changes
// nothing.
[[nodiscard]] bool send_answer(const Incoming& connection, char byte) {
  return ::send(connection.fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

void refuse(const Incoming& connection, std::string_view why) {
  (void)send_answer(connection, answer::refused);
  log::debug(std::string("instance socket: a launch's message dropped: ") + std::string(why));
}

// A whole message: taken when it decodes, refused otherwise.
void take(const Incoming& connection, std::vector<Message>& taken_messages) {
  std::optional<Message> message = decode_message(connection.received);
  if (!message) return refuse(connection, "not UTF-8");
  if (!send_answer(connection, answer::taken))
    log::debug("instance socket: a launch left before it heard its message was taken");
  taken_messages.push_back(std::move(*message));
}

}  // namespace

void Listener::serve() {
  // Connections are read side by side, each until its deadline; a whole message is decoded and
  // answered at once, then handled here, one at a time, so the handler never runs twice at once.
  std::vector<Incoming> incoming;
  // Whatever is still being read when the listener stops is refused, so its sender does not
  // take the close for an earlier version's.
  struct RefuseOnStop {
    std::vector<Incoming>& incoming;
    ~RefuseOnStop() {
      for (const Incoming& c : incoming)
        refuse(c, "the instance is stopping");
    }
  } refuse_on_stop{incoming};
  std::vector<pollfd> fds;
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::vector<Message> taken_messages;
    std::erase_if(incoming, [&](Incoming& c) {
      if (c.deadline > now) return false;
      // What the sender finished while this thread was busy elsewhere is still on time.
      if (read_some(c, limits_.max_bytes) == Progress::whole) {
        take(c, taken_messages);
        return true;
      }
      refuse(c, "its deadline passed");
      return true;
    });
    const bool room = incoming.size() < limits_.connections_at_once;
    fds.clear();
    fds.push_back({stop_, POLLIN, 0});
    fds.push_back({room ? socket_ : -1, POLLIN, 0});  // a negative descriptor is not polled
    int timeout = -1;
    for (const Incoming& c : incoming) {
      fds.push_back({c.fd.get(), POLLIN, 0});
      const int left = milliseconds_until(c.deadline);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;

    std::vector<bool> done(incoming.size(), false);
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      switch (read_some(incoming[i], limits_.max_bytes)) {
        case Progress::more:
          break;
        case Progress::whole:
          done[i] = true;
          take(incoming[i], taken_messages);
          break;
        case Progress::failed:
          done[i] = true;
          refuse(incoming[i], incoming[i].received.size() > limits_.max_bytes
                                  ? "longer than the limit"
                                  : "the read failed");
          break;
      }
    }
    std::size_t index = 0;
    std::erase_if(incoming, [&](const Incoming&) { return done[index++]; });

    if (fds[1].revents & (POLLERR | POLLNVAL)) return;
    if (fds[1].revents & POLLIN) {
      while (incoming.size() < limits_.connections_at_once) {
        UniqueFd connection(::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection.get() < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // Out of descriptors or similar: wait a little rather than spin, then accept again.
            pollfd wait{stop_, POLLIN, 0};
            if (::poll(&wait, 1, 10) > 0) return;
          }
          break;
        }
        // Another user's connection is closed unread.
        if (!peer_is_this_user(connection.get())) continue;
        incoming.push_back({std::move(connection), {}, Clock::now() + limits_.connection_deadline});
      }
    }

    for (Message& message : taken_messages)
      handler_(std::move(message));
  }
}

// The service
// ---------------------------------------------------------------------------------------

namespace {

// One line on standard error, written at once.
void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

[[nodiscard]] std::string product_of(const App& app) {
  const Identity& identity = app.context().identity;
  return identity.product_name.empty() ? identity.identifier : identity.product_name;
}

}  // namespace

SingleInstance::SingleInstance(Handler handler, Limits limits)
    : handler_(std::move(handler)), limits_(limits) {}

Launch SingleInstance::initialise(App& app) {
  const std::string product = product_of(app);
  const auto alone = [&](const std::string& why) {
    say(product + ": " + why + "; running as a separate instance");
    role_ = Role::ordinary;
    return Launch::goes_on();
  };
  Result<Location> location = locate(app.context().identity.identifier,
                                     std::getenv("XDG_RUNTIME_DIR"), user_cache_folder());
  if (!location) return alone("cannot claim the instance socket: " + location.error().message);
  Result<InstanceLock> lock = InstanceLock::open(location->lock);
  if (!lock) return alone("cannot claim the instance socket: " + lock.error().message);

  const std::string message =
      encode_message({working_directory(), app.arguments(), app.launch_token()});
  const Clock::time_point deadline = Clock::now() + limits_.answer_deadline;
  // Whoever takes the lock is the instance; the others hand over to it. Between its taking the
  // lock and its socket appearing (or after its socket has gone, until it lets the lock go)
  // there is nobody to reach yet: look again shortly.
  constexpr std::chrono::microseconds longest_pause(5000);
  for (std::chrono::microseconds pause(100);; pause = std::min(pause * 2, longest_pause)) {
    if (lock->try_take()) {
      claim(app, *location, std::move(lock).value());
      return Launch::goes_on();
    }
    switch (forward(location->socket, message, deadline, limits_.max_bytes)) {
      case Reach::forwarded:
        return Launch::ends(0);
      case Reach::too_large:
        say(product + " is running, but this launch's arguments are too long to hand over (" +
            std::to_string(message.size()) + " bytes; at most " +
            std::to_string(limits_.max_bytes) + ")");
        return Launch::ends(1);
      case Reach::refused:
        say(product + " is running but did not take this launch");
        return Launch::ends(1);
      case Reach::no_answer:
        say(product + " is running but does not answer");
        return Launch::ends(1);
      case Reach::unreachable:
        return alone("cannot reach the running instance at " + location->socket);
      case Reach::absent:
        break;
    }
    if (Clock::now() >= deadline) {
      say(product + " is running but does not answer");
      return Launch::ends(1);
    }
    std::this_thread::sleep_for(pause);
  }
}

void SingleInstance::claim(App& app, const Location& location, InstanceLock lock) {
  ::unlink(location.socket.c_str());  // an abandoned file; failure to delete is of no consequence
  // The handler gets its own handle for each call; the listener holds no strong reference, so
  // the application's release is not kept waiting on it.
  std::weak_ptr<detail::Runtime> runtime = app.runtime();
  auto started = Listener::start(
      location.socket,
      [runtime, handler = handler_](Message message) {
        if (std::shared_ptr<detail::Runtime> alive = runtime.lock()) {
          App handle(std::move(alive));
          // The focus request the handler makes carries the launch's token, posted ahead of it;
          // whatever the handler left unused is dropped after it, so no later launch's focus
          // comes forward with this one's token.
          const bool token = message.activation_token.has_value();
          if (token)
            log::if_failed(handle.set_activation_token(std::move(message.activation_token)),
                           "the launch's activation token not passed on");
          if (handler)
            handler(handle, std::move(message.arguments), std::move(message.working_directory));
          if (token)
            log::if_failed(handle.set_activation_token(std::nullopt),
                           "the launch's activation token not dropped");
        }
      },
      limits_);
  if (!started) {
    // The lock goes with `lock`, so the next launch claims in turn rather than waiting on a
    // socket that never comes.
    say(product_of(app) + ": cannot claim the instance socket: " + started.error().message +
        "; running as a separate instance");
    role_ = Role::first_not_listening;
    return;
  }
  lock_ = std::move(lock);
  listener_ = std::move(started).value();
  role_ = Role::first_listening;
}

std::unique_ptr<Service> service(Handler handler) {
  return std::make_unique<SingleInstance>(std::move(handler));
}

}  // namespace shell::single_instance
