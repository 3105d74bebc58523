#include "framework/gif_frames.hpp"

namespace tarn {
namespace {

constexpr std::size_t kHeaderBytes = 6;            // "GIF87a" or "GIF89a"
constexpr std::size_t kScreenDescriptorBytes = 7;  // width, height, flags, background, aspect
constexpr std::size_t kImageDescriptorBytes = 9;   // left, top, width, height, flags
constexpr std::uint8_t kExtension = 0x21, kImage = 0x2c;

// A colour table follows a descriptor whose flags have the top bit set; its size is in the low
// three bits.
std::size_t colour_table_bytes(std::uint8_t flags) {
  return (flags & 0x80) ? 3 * (std::size_t{2} << (flags & 0x07)) : 0;
}

// Skips a run of data sub-blocks (a length byte, that many bytes) and its empty terminator.
std::optional<std::size_t> skip_sub_blocks(std::span<const std::uint8_t> gif, std::size_t at) {
  while (at < gif.size()) {
    const std::size_t length = gif[at];
    ++at;
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> gif_first_frame_end(std::span<const std::uint8_t> gif) {
  std::size_t at = kHeaderBytes + kScreenDescriptorBytes;
  if (gif.size() < at) return std::nullopt;
  at += colour_table_bytes(gif[kHeaderBytes + 4]);
  while (at < gif.size()) {
    const std::uint8_t introducer = gif[at];
    if (introducer == kExtension) {
      auto next = skip_sub_blocks(gif, at + 2);  // after the introducer and the label
      if (!next) return std::nullopt;
      at = *next;
    } else if (introducer == kImage) {
      if (gif.size() < at + 1 + kImageDescriptorBytes) return std::nullopt;
      const std::uint8_t flags = gif[at + kImageDescriptorBytes];
      at += 1 + kImageDescriptorBytes + colour_table_bytes(flags);
      return skip_sub_blocks(gif, at + 1);  // after the LZW code size
    } else {
      return std::nullopt;  // the trailer before any image, or not a block at all
    }
  }
  return std::nullopt;
}

}  // namespace tarn
