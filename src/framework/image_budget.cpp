/*
 * Prices images in bytes and keeps the total taken between zero and the limit.
 */
#include "framework/image_budget.hpp"

namespace tarn {

std::uint64_t image_bytes(Size size) {
  if (size.width <= 0 || size.height <= 0) return 0;
  return static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) * 4;
}

bool ImageBudget::take(std::uint64_t bytes) {
  // The subtraction cannot wrap because taken_ stays within limit_; a sum with a huge request
  // could.
  if (bytes > limit_ - taken_) return false;
  taken_ += bytes;
  return true;
}

void ImageBudget::give_back(std::uint64_t bytes) {
  taken_ -= bytes <= taken_ ? bytes : taken_;
}

}  // namespace tarn
