// The application/x-www-form-urlencoded parser and serializer on arbitrary query text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "url/form_urlencoded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto pairs = url::form_urlencoded_parse(input);

  // One pair for each non-empty piece between "&".
  std::size_t pieces = 0;
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    if (end > start) ++pieces;
    start = end + 1;
  }
  FUZZ_CHECK(pairs.size() == pieces);

  for (const auto& [name, value] : pairs) {
    FUZZ_CHECK(fuzz::is_utf8(name));
    FUZZ_CHECK(fuzz::is_utf8(value));
  }

  // Serialized pairs read back as the same pairs, and the serialization needs no further
  // escaping: only unreserved bytes, "%", "+", "=" and "&".
  const std::string serialized = url::form_urlencoded_serialize(pairs);
  for (const char byte : serialized) {
    const auto c = static_cast<unsigned char>(byte);
    FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '*' || c == '-' || c == '.' || c == '_' || c == '%' || c == '+' || c == '=' ||
               c == '&');
  }
  FUZZ_CHECK(url::form_urlencoded_parse(serialized) == pairs);
  return 0;
}
