#include "shell/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

void fatal(std::string_view message, std::string_view reason) {
  // Unbuffered and unformatted: nothing here may allocate or unwind.
  std::fwrite(message.data(), 1, message.size(), stderr);
  if (!reason.empty()) {
    std::fputs(": ", stderr);
    std::fwrite(reason.data(), 1, reason.size(), stderr);
  }
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace shell
