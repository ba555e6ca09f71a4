// Preloaded into a launch (LD_PRELOAD), makes it a slow client: each send(2) on a Unix-domain
// socket hands over one byte, after a pause of SLOW_SENDER_PAUSE_MS milliseconds. Nothing else
// of the launch changes, so the listener meets the program's own forward, only slow.

#include <dlfcn.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace {

using Send = ssize_t (*)(int, const void*, size_t, int);

long pause_ms() {
  const char* value = std::getenv("SLOW_SENDER_PAUSE_MS");
  return value != nullptr ? std::strtol(value, nullptr, 10) : 0;
}

bool is_unix_socket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         address.ss_family == AF_UNIX;
}

}  // namespace

extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
  static const Send real = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "send"));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const long pause = pause_ms();
  if (pause <= 0 || size == 0 || !is_unix_socket(fd)) return real(fd, data, size, flags);
  const timespec wait{pause / 1000, (pause % 1000) * 1000000};
  ::nanosleep(&wait, nullptr);
  return real(fd, data, 1, flags);
}
