// The platform's image decoder on crafted and real images: the size check sees the declared size
// before any pixel is allocated, formats that could hide an image from that check are refused, and
// what is decoded comes back as tightly packed RGBA rows.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "framework/gif_frames.hpp"
#include "platform/gtk/gtk_image_decoder.hpp"

namespace tarn {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}
void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(Bytes& out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xffffffff;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void png_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  append(out, type);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of one stored (uncompressed) block: enough for a few pixels.
Bytes zlib_stored(const Bytes& raw) {
  Bytes out = {0x78, 0x01, 0x01};
  put_le16(out, static_cast<std::uint32_t>(raw.size()));
  put_le16(out, static_cast<std::uint32_t>(~raw.size() & 0xffff));
  out.insert(out.end(), raw.begin(), raw.end());
  std::uint32_t a = 1, b = 0;
  for (auto byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, b << 16 | a);
  return out;
}

// A PNG of 8-bit samples; `idat` is the chunk's content as given (valid or not).
Bytes png(std::uint32_t width, std::uint32_t height, std::uint8_t color_type, const Bytes& idat) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put_be32(header, width);
  put_be32(header, height);
  header.insert(header.end(), {8, color_type, 0, 0, 0});
  png_chunk(out, "IHDR", header);
  png_chunk(out, "IDAT", idat);
  png_chunk(out, "IEND", {});
  return out;
}

// A PNG whose pixels are given row by row (without the filter byte each row starts with).
Bytes png_of_rows(std::uint32_t width, std::uint8_t color_type, const std::vector<Bytes>& rows) {
  Bytes raw;
  for (const auto& row : rows) {
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), row.begin(), row.end());
  }
  return png(width, static_cast<std::uint32_t>(rows.size()), color_type, zlib_stored(raw));
}

// A header declaring a huge RGBA image, then a deflate stream that ends at once.
Bytes png_declaring(std::uint32_t width, std::uint32_t height) {
  return png(width, height, 6, {0x78, 0x9c, 0x03, 0x00});
}

Bytes jpeg_declaring(std::uint16_t width, std::uint16_t height) {
  Bytes out = {0xff, 0xd8, 0xff, 0xc0, 0x00, 17, 8};
  out.insert(out.end(),
             {static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
              static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 3});
  for (std::uint8_t c = 1; c <= 3; ++c) out.insert(out.end(), {c, 0x11, 0});
  out.insert(out.end(), {0xff, 0xda, 0x00, 12, 3, 1, 0, 2, 0, 3, 0, 0, 0x3f, 0});
  out.insert(out.end(), 64, 0);
  out.insert(out.end(), {0xff, 0xd9});
  return out;
}

// A GIF with a two-colour palette (red, blue) and one frame of `width` x `height`; `lzw` is the
// frame's data after its minimum code size of 2.
Bytes gif(std::uint16_t width, std::uint16_t height, const Bytes& lzw) {
  Bytes out;
  append(out, "GIF89a");
  put_le16(out, width);
  put_le16(out, height);
  out.insert(out.end(), {0x80, 0, 0, 255, 0, 0, 0, 0, 255});
  out.push_back(',');
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, width);
  put_le16(out, height);
  out.insert(out.end(), {0, 2, static_cast<std::uint8_t>(lzw.size())});
  out.insert(out.end(), lzw.begin(), lzw.end());
  out.insert(out.end(), {0, ';'});
  return out;
}

// An icon with one 32-bit entry; rows are given from the top, blue-green-red-alpha.
Bytes ico(std::uint8_t width, std::uint8_t height, const std::vector<Bytes>& rows) {
  Bytes image;
  put_le32(image, 40);
  put_le32(image, width);
  put_le32(image, 2u * height);  // the colours, then the transparency mask
  put_le16(image, 1);
  put_le16(image, 32);
  for (int i = 0; i < 6; ++i) put_le32(image, 0);
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {  // stored from the bottom
    image.insert(image.end(), row->begin(), row->end());
  }
  image.insert(image.end(), std::size_t{4} * height, 0);  // mask rows: nothing masked
  Bytes out = {0, 0, 1, 0, 1, 0, width, height, 0, 0};
  put_le16(out, 1);
  put_le16(out, 32);
  put_le32(out, static_cast<std::uint32_t>(image.size()));
  put_le32(out, 22);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

// The start of a BMP whose pixel data is said to begin `offset` bytes in.
Bytes bmp_header(std::uint32_t offset) {
  Bytes out;
  append(out, "BM");
  put_le32(out, 70);
  put_le32(out, 0);
  put_le32(out, offset);
  put_le32(out, 40);
  put_le32(out, 2);
  put_le32(out, 2);
  put_le16(out, 1);
  put_le16(out, 24);
  for (int i = 0; i < 6; ++i) put_le32(out, 0);
  out.insert(out.end(), 16, 0);
  return out;
}

// An Apple icon file holding one PNG.
Bytes icns_holding(const Bytes& inner) {
  Bytes out;
  append(out, "icns");
  put_be32(out, static_cast<std::uint32_t>(16 + inner.size()));
  append(out, "ic10");
  put_be32(out, static_cast<std::uint32_t>(8 + inner.size()));
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

Bytes text(std::string_view content) {
  return Bytes(content.begin(), content.end());
}

// The size check under test: records every size it is asked about and refuses more than
// 64 megapixels, as the framework does.
struct SizeCheck {
  std::vector<std::pair<int, int>> asked;
  ImageSizeCheck check() {
    return [this](Size size) -> Result<void> {
      asked.emplace_back(size.width, size.height);
      if (std::int64_t{size.width} * size.height > std::int64_t{64} * 1024 * 1024)
        return Error{"refused at the declared size"};
      return {};
    };
  }
};

// The kernel's high-water mark of this process's resident memory, and its reset to the current use.
std::uint64_t peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}
void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(ImageDecoder, AHugeDeclaredSizeIsRefusedBeforeAnyPixelIsAllocated) {
  {
    // Just over the bound, so that a decoder that allocated anyway would hold 256 MB (the modules
    // allocate the whole image before its first row, and it is cleared at once), not 10 GB.
    const Bytes just_over[] = {png_declaring(8193, 8192), jpeg_declaring(8193, 8192),
                               gif(8193, 8192, {0x44, 0x0a})};
    reset_peak_memory();
    const std::uint64_t before = peak_memory_kib();
    for (const auto& bytes : just_over) {
      SizeCheck sizes;
      ASSERT_FALSE(gtk::decode_image_bytes(bytes, sizes.check()));
      ASSERT_EQ(sizes.asked, (std::vector<std::pair<int, int>>{{8193, 8192}}));
    }
    ASSERT_LT(peak_memory_kib() - before, std::uint64_t{64} * 1024)
        << "a refused image's pixels were allocated";
  }

  struct Case {
    const char* what;
    Bytes bytes;
    std::pair<int, int> declared;
  } cases[] = {
      {"PNG 50000 x 50000", png_declaring(50000, 50000), {50000, 50000}},
      {"PNG 23000 x 23000", png_declaring(23000, 23000), {23000, 23000}},
      {"JPEG 50000 x 50000", jpeg_declaring(50000, 50000), {50000, 50000}},
      {"GIF 50000 x 50000", gif(50000, 50000, {0x44, 0x0a}), {50000, 50000}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SizeCheck sizes;
    auto image = gtk::decode_image_bytes(c.bytes, sizes.check());
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message, "refused at the declared size");  // the check's own answer
    EXPECT_EQ(sizes.asked, (std::vector<std::pair<int, int>>{c.declared}));
  }
}

TEST(ImageDecoder, FormatsThatCouldHideAnImageFromTheCheckAreNotDecoded) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      // Decoded by a loader of its own, the embedded PNG would be allocated unchecked.
      {"an icon file holding a PNG of 23000 x 23000", icns_holding(png_declaring(23000, 23000))},
      {"SVG", text("<svg xmlns='http://www.w3.org/2000/svg' width='50000' height='50000'/>")},
      {"XPM", text("/* XPM */\nstatic char *x[] = {\"2 1 1 1\", \"a c #ff0000\", \"aa\"};\n")},
      // Its module would allocate a buffer as large as the offset says before anything else.
      {"BMP with pixels said to start 4 GB in", bmp_header(0xf417e3e5)},
      {"TIFF", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}},
      {"PNM", text("P6\n50000 50000\n255\n")},
      {"nothing", {}},
      {"a PNG signature cut short", {0x89, 'P', 'N', 'G'}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SizeCheck sizes;
    auto image = gtk::decode_image_bytes(c.bytes, sizes.check());
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message, "unrecognised image format");
    EXPECT_TRUE(sizes.asked.empty());
  }
}

TEST(ImageDecoder, DecodesIntoTightRgbaRowsAfterCheckingTheSize) {
  const Bytes red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255}, white = {255, 255, 255};
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    Size size;
    Bytes rgba;
  } cases[] = {
      // Three RGB pixels a row: the platform pads its rows, the result is packed.
      {"PNG, RGB, 3 x 2",
       png_of_rows(3, 2, {cat({red, green, blue}), cat({white, blue, red})}),
       {3, 2},
       {255, 0,   0,   255, 0, 255, 0,   255, 0,   0, 255, 255,  //
        255, 255, 255, 255, 0, 0,   255, 255, 255, 0, 0,   255}},
      {"PNG, RGBA, 2 x 2",
       png_of_rows(2, 6, {{1, 2, 3, 0, 4, 5, 6, 127}, {7, 8, 9, 128, 10, 11, 12, 255}}),
       {2, 2},
       {1, 2, 3, 0, 4, 5, 6, 127, 7, 8, 9, 128, 10, 11, 12, 255}},
      // Codes: clear, 0, 1, end, three bits each.
      {"GIF, two colours, 2 x 1",
       gif(2, 1, {0x44, 0x0a}),
       {2, 1},
       {255, 0, 0, 255, 0, 0, 255, 255}},
      {"ICO, 32 bits, 2 x 2 (rows stored from the bottom)",
       ico(2, 2, {{3, 2, 1, 128, 6, 5, 4, 255}, {9, 8, 7, 0, 12, 11, 10, 64}}),
       {2, 2},
       {1, 2, 3, 128, 4, 5, 6, 255, 7, 8, 9, 0, 10, 11, 12, 64}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SizeCheck sizes;
    auto image = gtk::decode_image_bytes(c.bytes, sizes.check());
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image.value().size.width, c.size.width);
    EXPECT_EQ(image.value().size.height, c.size.height);
    EXPECT_EQ(image.value().rgba, c.rgba);
    EXPECT_EQ(sizes.asked, (std::vector<std::pair<int, int>>{{c.size.width, c.size.height}}));
  }
}

TEST(ImageDecoder, MissingPixelDataAfterAnAdmittedSizeIsAnError) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"a PNG without pixel data", png_declaring(64, 64)},
      {"a GIF without its frame", gif(4, 4, {0x44, 0x0a})},
  };
  cases[1].bytes.resize(13);  // signature and screen descriptor
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SizeCheck sizes;
    auto image = gtk::decode_image_bytes(c.bytes, sizes.check());
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().message.empty());
    EXPECT_NE(image.error().message, "refused at the declared size");
  }
}

// The platform decodes a PNG cut short as far as its data goes. Rows it never reached must not
// carry whatever the heap held before (under AddressSanitizer, fresh memory is filled with a
// pattern, so such a leak shows at once).
TEST(ImageDecoder, AnImageCutShortShowsNothingButItsOwnPixels) {
  const Bytes pixel = {0x11, 0x22, 0x33};
  std::vector<Bytes> rows;
  for (int y = 0; y < 16; ++y) {
    Bytes row;
    for (int x = 0; x < 16; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
    rows.push_back(row);
  }
  Bytes whole = png_of_rows(16, 2, rows);
  // Keep the header and about half the pixel data; drop the rest of IDAT and IEND.
  whole.resize(8 + 25 + 8 + 7 + 8 * (1 + 16 * 3));

  SizeCheck sizes;
  auto image = gtk::decode_image_bytes(whole, sizes.check());
  ASSERT_TRUE(image) << image.error().message;
  ASSERT_EQ(image.value().rgba.size(), std::size_t{16 * 16 * 4});
  int decoded = 0, blank = 0, other = 0;
  for (std::size_t at = 0; at < image.value().rgba.size(); at += 4) {
    const Bytes rgba(image.value().rgba.begin() + static_cast<std::ptrdiff_t>(at),
                     image.value().rgba.begin() + static_cast<std::ptrdiff_t>(at + 4));
    if (rgba == Bytes{0x11, 0x22, 0x33, 0xff}) {
      ++decoded;
    } else if (rgba == Bytes{0, 0, 0, 0xff}) {  // black: the image has no alpha
      ++blank;
    } else {
      ++other;
    }
  }
  EXPECT_EQ(other, 0);
  EXPECT_GT(decoded, 0);
  EXPECT_GT(blank, 0);
}

// An animated GIF of `frames` one-pixel frames on a one-pixel screen with a red and blue palette:
// the first frame red, every later one blue, each after a graphic control extension.
// `first_frame_end` is where the first frame's data ends.
struct AnimatedGif {
  Bytes bytes;
  std::size_t first_frame_end = 0;
};
AnimatedGif animated_gif(std::size_t frames) {
  AnimatedGif out;
  append(out.bytes, "GIF89a");
  put_le16(out.bytes, 1);
  put_le16(out.bytes, 1);
  out.bytes.insert(out.bytes.end(), {0x80, 0, 0, 255, 0, 0, 0, 0, 255});
  // Loop for ever, as animations say.
  out.bytes.insert(out.bytes.end(), {0x21, 0xff, 11});
  append(out.bytes, "NETSCAPE2.0");
  out.bytes.insert(out.bytes.end(), {3, 1, 0, 0, 0});
  for (std::size_t frame = 0; frame < frames; ++frame) {
    out.bytes.insert(out.bytes.end(), {0x21, 0xf9, 4, 0, 1, 0, 0, 0});  // 10 ms, no transparency
    out.bytes.insert(out.bytes.end(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2});
    // Codes: clear, the colour, end, three bits each.
    out.bytes.insert(out.bytes.end(), {frame == 0 ? std::uint8_t{0x44} : std::uint8_t{0x4c}, 0x01});
    out.bytes.push_back(0);
    if (frame == 0) out.first_frame_end = out.bytes.size();
  }
  out.bytes.push_back(';');
  return out;
}

TEST(GifFrames, TheFirstFrameEndsAfterItsData) {
  const AnimatedGif animated = animated_gif(3);
  Bytes local_palette = animated.bytes;  // the first frame with a colour table of its own
  local_palette[animated.first_frame_end - 6] = 0x80;
  const Bytes local_palette_colours = {0, 255, 0, 255, 0, 0};
  local_palette.insert(local_palette.begin() + static_cast<std::ptrdiff_t>(animated.first_frame_end - 5),
                       local_palette_colours.begin(), local_palette_colours.end());
  Bytes cut_in_first_frame = animated.bytes;
  cut_in_first_frame.resize(animated.first_frame_end - 2);
  Bytes no_palette = gif(2, 1, {0x44, 0x0a});  // the screen without a colour table
  no_palette[10] = 0;
  no_palette.erase(no_palette.begin() + 13, no_palette.begin() + 19);
  const Bytes single = gif(2, 1, {0x44, 0x0a});
  // A one-pixel screen without a colour table, then `blocks`.
  auto screen = [](std::initializer_list<std::uint8_t> blocks) {
    Bytes out = text("GIF89a");
    out.insert(out.end(), {1, 0, 1, 0, 0, 0, 0});
    out.insert(out.end(), blocks);
    return out;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<std::size_t> end;
  } cases[] = {
      {"three frames", animated.bytes, animated.first_frame_end},
      {"a frame with a colour table of its own", local_palette, animated.first_frame_end + 6},
      {"one frame: all but the trailer", single, single.size() - 1},
      {"no global colour table", no_palette, no_palette.size() - 1},
      {"cut short inside the first frame", cut_in_first_frame, std::nullopt},
      {"only the screen", Bytes(animated.bytes.begin(), animated.bytes.begin() + 19), std::nullopt},
      {"the trailer before any frame", screen({';'}), std::nullopt},
      {"an unknown block", screen({0x99, 0, 0}), std::nullopt},
      {"an extension cut short", screen({0x21, 0xf9, 4, 0, 1}), std::nullopt},
      {"shorter than a header", text("GIF8"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(gif_first_frame_end(c.bytes), c.end);
  }
}

// Forty thousand frames once took the platform's loader over a minute; only the first one is
// the page's image, and it is decoded alone.
TEST(ImageDecoder, AGifOfManyFramesComesBackAsItsFirstFrame) {
  const AnimatedGif animated = animated_gif(40000);
  SizeCheck sizes;
  auto image = gtk::decode_image_bytes(animated.bytes, sizes.check());
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image.value().size.width, 1);
  EXPECT_EQ(image.value().size.height, 1);
  EXPECT_EQ(image.value().rgba, (Bytes{255, 0, 0, 255}));
}

}  // namespace
}  // namespace tarn
