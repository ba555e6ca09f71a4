// Build step: compresses one file with Brotli for the program's embedded asset set.
// Usage: brotli_compress INPUT OUTPUT
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Holds the whole input and a worst-case output buffer in memory, compresses in one call and
// writes only the bytes produced. Exit status 2 means wrong arguments, 1 a failed read,
// compression or write.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "brotli_compress: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  std::vector<uint8_t> output(BrotliEncoderMaxCompressedSize(input.size()));
  // Goes in as the buffer's capacity and comes back as the compressed length, which is all that
  // gets written.
  size_t size = output.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             input.size(), reinterpret_cast<const uint8_t*>(input.data()), &size,
                             output.data())) {
    std::fprintf(stderr, "brotli_compress: compression failed for %s\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(size));
  // A failed open or write leaves the stream in a failed state, so this one test after the flush
  // covers them too.
  if (!out.flush()) {
    std::fprintf(stderr, "brotli_compress: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
