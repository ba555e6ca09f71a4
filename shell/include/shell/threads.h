#pragma once
// The main-thread rule at the platform boundary: GTK, GDK and WebKit objects belong to the main
// thread, so every platform call that touches them is made there (the core posts requests from
// other threads). A call from anywhere else is a bug that would corrupt them silently; this
// check makes it fail loudly instead. It costs one comparison of thread ids, so it stays on in
// every build.

#include <string_view>

namespace shell {

class PlatformHost;

// Stops the process with "main-thread-only call off the main thread: " and `call` when the
// calling thread is not the application's main thread. Without a host (before the display
// starts) there is nothing to check against.
void require_main_thread(const PlatformHost* host, std::string_view call);

}  // namespace shell
