// Build step: decodes the default window icon (a 32 x 32 PNG) into its raw pixels, red green
// blue alpha, row after row with no padding, so the program carries them without a decoder.
// Usage: icon_rgba INPUT.png OUTPUT.rgba
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace {

// Loads the image with gdk-pixbuf, refuses any that does not have the expected size and sample
// format, then writes four bytes a pixel: 32 * 32 * 4 = 4096 bytes. The two deleters let
// unique_ptr own the GLib objects, so the early returns free them as well.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

constexpr int expected_size = 32;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT.png OUTPUT.rgba\n", argv[0]);
    return 2;
  }
  GError* raw_error = nullptr;
  std::unique_ptr<GdkPixbuf, GObjectUnref> pixbuf(gdk_pixbuf_new_from_file(argv[1], &raw_error));
  // Wrapped only after the load has had its chance to set raw_error; on success it stays null and
  // the deleter is not run.
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!pixbuf) {
    std::fprintf(stderr, "icon_rgba: %s: %s\n", argv[1], error ? error->message : "unreadable");
    return 1;
  }
  GdkPixbuf* image = pixbuf.get();
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  if (width != expected_size || height != expected_size ||
      gdk_pixbuf_get_bits_per_sample(image) != 8 ||
      gdk_pixbuf_get_colorspace(image) != GDK_COLORSPACE_RGB) {
    std::fprintf(stderr, "icon_rgba: %s must be a 32 x 32 RGB image with 8 bits a sample\n",
                 argv[1]);
    return 1;
  }
  const int channels = gdk_pixbuf_get_n_channels(image);
  const bool has_alpha = gdk_pixbuf_get_has_alpha(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guint8* pixels = gdk_pixbuf_read_pixels(image);

  // Opened after the checks, so a refused image does not truncate an existing output.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  for (int y = 0; y < height; ++y) {
    // Rows may be padded, so they are stepped by stride, not by width * channels.
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guint8* p = row + x * channels;
      // Without alpha a pixel has no fourth byte of its own: p[3] would belong to the next pixel,
      // so 255 (opaque) is written instead.
      const char rgba[4] = {static_cast<char>(p[0]), static_cast<char>(p[1]),
                            static_cast<char>(p[2]), static_cast<char>(has_alpha ? p[3] : 255)};
      out.write(rgba, 4);
    }
  }
  if (!out.flush()) {
    std::fprintf(stderr, "icon_rgba: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
