#include <cstdio>
#include <string_view>
#include <vector>

#include "shell/log.h"
#include "vantrel/desktop.h"
#include "vantrel/shell_names.h"

int main(int argc, char** argv) {
  // Before anything can log: the configuration itself is read later, by the builder.
  shell::log::set_domain(vantrel::log_domain);
  // --help and --version are answered here, before the instance check and without the window.
  const std::vector<std::string_view> arguments(argv, argv + argc);
  if (const auto answer = vantrel::answer_command_line(arguments)) {
    std::fputs(answer->text.c_str(), stdout);
    return answer->status;
  }
  vantrel::run_application();
  return 0;
}
