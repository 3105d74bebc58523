#pragma once
// What the images pages keep may take together: each image costs its packed RGBA rows, counted
// from the moment its size is known (before decoding allocates them) until it is closed.

#include <cstdint>

#include "framework/backend.hpp"

namespace tarn {

// Every kept image and every image being decoded, together. Two images at the size bound (8192 x
// 8192, 256 MiB each) fit, so one such image can still be decoded beside another; hundreds of
// icons and photos fit with room to spare, and an office machine's memory is never at a page's
// mercy.
inline constexpr std::uint64_t kImageMemoryBudget = std::uint64_t{512} << 20;

// The bytes an image of this size takes as packed RGBA rows; 0 for a size with no pixels.
std::uint64_t image_bytes(Size size);

// Bytes taken out of a fixed limit. Not locked: its owner's lock guards it.
class ImageBudget {
 public:
  explicit ImageBudget(std::uint64_t limit = kImageMemoryBudget) : limit_(limit) {}

  // Takes `bytes` when they fit beside what is already taken; otherwise takes nothing.
  bool take(std::uint64_t bytes);
  // Returns bytes taken before.
  void give_back(std::uint64_t bytes);
  std::uint64_t taken() const { return taken_; }

 private:
  std::uint64_t limit_;
  std::uint64_t taken_ = 0;
};

}  // namespace tarn
