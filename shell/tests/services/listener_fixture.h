// What the listener's tests share: a short private folder for the socket, an inbox the handler
// fills, a raw client's connection and a started listener.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/services/single_instance.h"

namespace listener_fixture {

namespace si = shell::single_instance;

// A private directory under /tmp (socket paths must stay short), removed afterwards.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& prefix = "si-test") {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(name.data())) std::abort();
    path = name;
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// What the listener's handler was given, for the test thread to wait on.
struct Inbox {
  explicit Inbox(std::chrono::seconds give_up = std::chrono::seconds{30}) : patience(give_up) {}

  std::chrono::seconds patience;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<si::Message> messages;

  si::Listener::MessageHandler handler() {
    return [this](si::Message m) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(m));
      changed.notify_all();
    };
  }
  // Waits until `count` messages have arrived (or `patience` has passed) and returns all.
  std::vector<si::Message> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, patience, [&] { return messages.size() >= count; });
    return messages;
  }
};

inline sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A connected client, or -1 with errno as connect left it.
inline int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

inline std::unique_ptr<si::Listener> start(const std::string& path, Inbox& inbox,
                                           si::Limits limits = {}) {
  auto started = si::Listener::start(path, inbox.handler(), limits);
  if (!started) ADD_FAILURE() << started.error().message;
  return started ? std::move(started).value() : nullptr;
}

}  // namespace listener_fixture
