#pragma once
// Where a GIF's first frame ends. An icon or a picture needs that frame alone, and a small file
// can hold tens of thousands of frames, each of which a decoder would otherwise build.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarn {

// The length of the GIF's bytes up to and including the end of its first image's data, or
// nothing when the blocks before it are malformed or end first (a file cut short, a GIF with no
// image): those are decoded as they are.
std::optional<std::size_t> gif_first_frame_end(std::span<const std::uint8_t> gif);

}  // namespace tarn
