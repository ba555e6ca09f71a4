#include <brotli/decode.h>

#include <memory>

#include "shell/context.h"

namespace shell {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::uint8_t chunk[16384];
  for (;;) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the stored data is not what was compressed.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input was given
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

// Keys are written "/index.html"; requests come as "/", "" or "/anything".
std::string key_for(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Appended rather than "/" + …, which GCC 12 at -O3 falsely warns about (-Wrestrict).
  std::string key(1, '/');
  key += path;
  return key;
}

}  // namespace

std::optional<std::string> AssetSet::get(std::string_view key) const {
  auto found = files_.find(key_for(key));
  if (found == files_.end()) return std::nullopt;
  return decompress(found->second);
}

std::optional<std::string> AssetSet::resolve(std::string_view path) const {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string p(path);
  const std::string candidates[] = {p, p + ".html", p + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;  // an empty path means "index.html", the last candidate
    auto found = files_.find(key_for(candidate));
    if (found != files_.end()) return decompress(found->second);
  }
  return std::nullopt;
}

const nlohmann::json* Context::service_configuration(std::string_view name) const {
  auto found = service_configuration_map.find(name);
  return found == service_configuration_map.end() ? nullptr : &found->second;
}

}  // namespace shell
