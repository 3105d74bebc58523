// Decoding with GdkPixbufLoader. The loader reports the size an image declares ("size-prepared")
// before its format's module allocates pixels; the caller's check runs there, and a refused size
// is answered with a requested size of zero, which every module listed below takes as "give up
// without allocating". So a few bytes that declare a huge image cost nothing.
//
// The format is chosen by signature from a short list instead of by the loader's own guess. Some
// modules the platform also has allocate before any check can run: container formats (ICNS,
// animated cursors, QuickTime) decode embedded images through loaders of their own, and the BMP
// module sizes a buffer by the header's pixel-data offset (4 GB for a file of a hundred bytes).
//
// Of a GIF only the first frame is given to the loader, then the trailer: the loader builds every
// frame of an animation, and a file of a megabyte can hold forty thousand of them (over a minute
// of one decoding thread), where the page gets the first frame only anyway.

#include "platform/gtk/gtk_image_decoder.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "framework/gif_frames.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace tarn::gtk {
namespace {

using namespace std::string_view_literals;

struct Format {
  std::string_view signature;
  const char* module;  // GdkPixbuf's name of the loader module
};

constexpr Format kFormats[] = {
    {"\x89PNG\r\n\x1a\n"sv, "png"},
    {"\xff\xd8\xff"sv, "jpeg"},
    {"GIF87a"sv, "gif"},
    {"GIF89a"sv, "gif"},
    {"\0\0\1\0"sv, "ico"},
    {"\0\0\2\0"sv, "ico"},  // cursors share the icon format
};

const char* module_for(const std::vector<std::uint8_t>& bytes) {
  const std::string_view start(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const auto& format : kFormats) {
    if (start.starts_with(format.signature)) return format.module;
  }
  return nullptr;
}

// What the size check decided while the loader ran; lives on the decoding thread's stack.
struct Admission {
  const ImageSizeCheck& admit;
  std::optional<Size> admitted;
  std::optional<Error> refused;
};

// Runs inside gdk_pixbuf_loader_write or _close, on the decoding thread, before the module
// allocates the image.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto& admission = *static_cast<Admission*>(data);
  if (!admission.refused) {
    auto fits = admission.admit(Size{width, height});
    if (fits) {
      admission.admitted = Size{width, height};
      return;
    }
    admission.refused = fits.error();
  }
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Runs on the decoding thread once the module has allocated the image, before it writes a pixel.
// Modules leave the new buffer as the heap gave it, and an image cut short keeps the rows it never
// reached: cleared, they cannot hand the page whatever that memory held before.
void on_area_prepared(GdkPixbufLoader* loader, gpointer) {
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gdk_pixbuf_fill(pixbuf, 0);
}

bool same_size(Size a, Size b) {
  return a.width == b.width && a.height == b.height;
}

std::optional<std::size_t> multiply(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// Copies a decoded pixbuf into tightly packed RGBA rows. Every size is computed in size_t with
// overflow checks, and the rows read must lie inside the pixbuf's own buffer.
Result<Image> rgba_of(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels != (alpha ? 4 : 3) || width <= 0 ||
      height <= 0 || stride <= 0) {
    return Error{"unreadable image"};
  }
  const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height),
             row_stride = static_cast<std::size_t>(stride);
  const auto in_row = multiply(w, static_cast<std::size_t>(channels));
  const auto out_row = multiply(w, 4);
  const auto out_total = out_row ? multiply(*out_row, h) : std::nullopt;
  const auto last_row_start = multiply(row_stride, h - 1);
  if (!in_row || !out_total || !last_row_start || *last_row_start > SIZE_MAX - *in_row ||
      row_stride < *in_row || *last_row_start + *in_row > gdk_pixbuf_get_byte_length(pixbuf)) {
    return Error{"unreadable image"};
  }

  Image image{{width, height}, std::vector<std::uint8_t>(*out_total)};
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (std::size_t y = 0; y < h; ++y) {
    const guint8* in = pixels + y * row_stride;
    std::uint8_t* out = image.rgba.data() + y * *out_row;
    if (alpha) {
      std::memcpy(out, in, *out_row);
      continue;
    }
    for (std::size_t x = 0; x < w; ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 0xff;
    }
  }
  return image;
}

}  // namespace

Result<Image> decode_image_bytes(const std::vector<std::uint8_t>& bytes,
                                 const ImageSizeCheck& admit) {
  const char* module = module_for(bytes);
  if (!module) return Error{"unrecognised image format"};

  // Declared before the loader, so that it outlives every signal the loader can emit.
  Admission admission{admit, std::nullopt, std::nullopt};
  ErrorSlot error;
  auto loader = adopt(gdk_pixbuf_loader_new_with_type(module, error.out()));
  if (!loader) return Error{error.message("unrecognised image format")};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &admission);
  g_signal_connect(loader.get(), "area-prepared", G_CALLBACK(on_area_prepared), nullptr);

  std::size_t length = bytes.size();
  if (std::strcmp(module, "gif") == 0) length = gif_first_frame_end(bytes).value_or(length);
  const bool cut = length < bytes.size();  // then the GIF's trailer ends it
  static constexpr guchar kGifTrailer[] = {0x3b};
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), bytes.data(), length, error.out()) &&
      (!cut || gdk_pixbuf_loader_write(loader.get(), kGifTrailer, 1, error.out())) &&
      gdk_pixbuf_loader_close(loader.get(), error.out());
  if (!written) gdk_pixbuf_loader_close(loader.get(), nullptr);  // a loader is always closed
  if (admission.refused) return *admission.refused;
  if (!written) return Error{error.message("unreadable image")};

  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!decoded) return Error{"unreadable image"};
  const Size size{gdk_pixbuf_get_width(decoded), gdk_pixbuf_get_height(decoded)};
  if (!admission.admitted || !same_size(*admission.admitted, size)) {
    if (auto fits = admit(size); !fits) return fits.error();
  }
  return rgba_of(decoded);
}

}  // namespace tarn::gtk
