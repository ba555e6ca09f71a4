// The open-URL notification's payload reader on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "shell/services/deep_link.h"
#include "vantrel/desktop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const auto urls = vantrel::parse_deep_link_payload(payload);
  if (!urls) return 0;

  // Only an array with nothing but JSON white space around it is read.
  constexpr std::string_view white_space = " \t\n\r";
  const auto first = payload.find_first_not_of(white_space);
  const auto last = payload.find_last_not_of(white_space);
  FUZZ_CHECK(first != std::string_view::npos && payload[first] == '[' && payload[last] == ']');
  // And all of it is JSON text: no byte below U+0020 but that white space, in a string or out
  // (a zero byte ends the reader's input early, so text after one would pass unread).
  for (const char c : payload)
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 ||
               white_space.find(c) != std::string_view::npos);

  // Every URL handed on reads back as itself from its serialization, and the list that the
  // deep-link service would send for these URLs reads back as the same list.
  for (const url::Url& link : *urls) {
    const auto again = url::basic_url_parse(link.href());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->href() == link.href());
  }
  const auto round_trip = vantrel::parse_deep_link_payload(shell::deep_link::encode_payload(*urls));
  FUZZ_CHECK(round_trip.has_value());
  FUZZ_CHECK(round_trip->size() == urls->size());
  for (std::size_t i = 0; i < urls->size(); ++i)
    FUZZ_CHECK((*round_trip)[i].href() == (*urls)[i].href());
  return 0;
}
