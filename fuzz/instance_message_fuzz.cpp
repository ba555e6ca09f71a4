// The single-instance message decoder on arbitrary bytes from a connection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "shell/services/single_instance.h"

using shell::single_instance::decode_message;
using shell::single_instance::encode_message;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view separator("\0\0", 2);

  // Received bytes: dropped exactly when they are not UTF-8; otherwise split so that encoding
  // the parts again gives the same bytes back. A last argument that carries a launch's token
  // is read as the token (or dropped when it holds none that is usable): then encoding gives
  // what decodes to the same again.
  const auto message = decode_message(bytes);
  FUZZ_CHECK(message.has_value() == fuzz::is_utf8(bytes));
  if (message) {
    FUZZ_CHECK(!message->arguments.empty());
    if (bytes.find(separator) == std::string_view::npos) {
      FUZZ_CHECK(message->working_directory.empty());
      FUZZ_CHECK(message->arguments == std::vector<std::string>{""});
    } else {
      FUZZ_CHECK(message->working_directory.find(separator) == std::string::npos);
      const std::string again = encode_message(*message);
      const std::string_view last = bytes.substr(bytes.rfind('\0') + 1);
      if (bytes.find(separator) + 2 > bytes.rfind('\0') ||
          !last.starts_with(shell::single_instance::activation_token_prefix))
        FUZZ_CHECK(again == bytes);
      else
        FUZZ_CHECK(decode_message(again) == message);
    }
  }

  // A launch's own values (no zero bytes, as in a path and in argv): what is sent arrives.
  // Lines of the input play the working directory and then the arguments.
  std::vector<std::string> lines{""};
  for (char c : bytes) {
    if (c == '\n')
      lines.emplace_back();
    else if (c != '\0')
      lines.back() += c;
  }
  const std::string working_directory = lines.front();
  std::vector<std::string> arguments(lines.begin() + 1, lines.end());
  if (arguments.empty()) arguments.push_back("vantrel-desktop");
  const std::string sent = encode_message({working_directory, arguments});
  FUZZ_CHECK(fuzz::is_utf8(sent));
  const auto received = decode_message(sent);
  FUZZ_CHECK(received.has_value());
  FUZZ_CHECK(received->arguments.size() == arguments.size());
  if (fuzz::is_utf8(bytes)) {
    FUZZ_CHECK(received->working_directory == working_directory);
    FUZZ_CHECK(received->arguments == arguments);
    FUZZ_CHECK(!received->activation_token);
    // With a token: the same arguments, and the token beside them.
    const auto with_token = decode_message(encode_message({working_directory, arguments, "t-1"}));
    FUZZ_CHECK(with_token && with_token->arguments == arguments);
    FUZZ_CHECK(with_token->activation_token == std::optional<std::string>("t-1"));
  }
  return 0;
}
