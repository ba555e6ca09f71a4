// The key functions of the shell's interfaces: their vtables and type information are emitted
// here, in the shell library, and nowhere else.
#include "shell/platform.h"

namespace shell {

Service::~Service() = default;
PlatformHost::~PlatformHost() = default;
Platform::~Platform() = default;

}  // namespace shell
