#pragma once

#include <cstdint>
#include <vector>

namespace tarn {

// An RGBA image, rows from the top.
struct Icon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace tarn
