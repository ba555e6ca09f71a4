/*
 * Scans the arguments for a help or version request and makes the reply from the compiled-in
 * configuration. That configuration is parsed only once a request is found, so an ordinary launch
 * skips the work here.
 */
#include <algorithm>

#include "vantrel/desktop.h"

namespace vantrel {
namespace {

enum class Request { none, help, version };

// The first match wins: `--help --version` gives help, while `-- --help` gives none. Other
// arguments, such as a link, are passed over. Clamping the offset to the size keeps subspan valid
// for an empty list, where skipping one would be undefined.
Request request_of(std::span<const std::string_view> arguments) {
  // The program path comes first; "--" ends the options, as for every GNU program.
  for (std::string_view argument : arguments.subspan(std::min<std::size_t>(1, arguments.size()))) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") return Request::help;
    if (argument == "--version") return Request::version;
  }
  return Request::none;
}

std::string usage(const shell::Identity& identity, const std::string& scheme) {
  const std::string& name = identity.product_name;
  const std::string& program = identity.package_name;
  return "Usage: " + program + " [" + scheme + "://LINK]\n\n" +  //
         "The " + name + " desktop client: the " + name + " web app in a native window.\n\n" +
         "A " + scheme +
         ":// link given as an argument (the sign-in return link that the\n"
         "browser hands over) goes to the window that is open, which comes forward.\n\n"
         "  -h, --help   show this help and exit\n"
         "  --version    show the version and exit\n\n"
         "More in `man " +
         program +
         "`. To learn why something did not happen, run it\n"
         "with G_MESSAGES_DEBUG=vantrel in the environment.\n";
}

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(std::span<const std::string_view> arguments) {
  const Request request = request_of(arguments);
  if (request == Request::none) return std::nullopt;
  const shell::Identity identity = program_identity();
  if (request == Request::version)
    return CommandLineAnswer{identity.product_name + " " + identity.version_text + "\n", 0};
  return CommandLineAnswer{usage(identity, program_link_scheme()), 0};
}

}  // namespace vantrel
