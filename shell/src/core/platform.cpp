// The key functions of the shell's interfaces: their vtables and type information are emitted
// here, in the shell library, and nowhere else.
#include "shell/platform.h"

#include "shell/fatal.h"
#include "shell/threads.h"

namespace shell {

Service::~Service() = default;
PlatformHost::~PlatformHost() = default;
Platform::~Platform() = default;

void require_main_thread(const PlatformHost* host, std::string_view call) {
  if (host != nullptr && !host->on_main_thread())
    fatal("main-thread-only call off the main thread", call);
}

}  // namespace shell
