#pragma once
// One record for every picture the shell passes around: a page's image, the windows' and the tray's
// icon, a menu item's icon, a notification's image.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/geometry.hpp"

namespace tarn {

// RGBA rows from the top, packed: four bytes a pixel, no padding.
struct Image {
  Size size;
  std::vector<std::uint8_t> rgba;
};

// The image's pixels, width × height; 0 when its size is empty or negative or its bytes are not
// exactly that many pixels, so that no backend reads past them.
inline std::size_t pixel_count(const Image& image) {
  if (image.size.width <= 0 || image.size.height <= 0) return 0;
  const std::size_t pixels =
      static_cast<std::size_t>(image.size.width) * static_cast<std::size_t>(image.size.height);
  return image.rgba.size() == pixels * 4 ? pixels : 0;
}

}  // namespace tarn
