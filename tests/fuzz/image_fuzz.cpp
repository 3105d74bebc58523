// Fuzzes the platform's image decoder on whatever bytes a page hands over: the format choice, the
// size check at the declared size and the copy into RGBA rows. The bound is kept small here so
// that every admitted image decodes quickly; a declared size beyond it must never be allocated.
// Input: the image file's bytes.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/gtk/gtk_image_decoder.hpp"

namespace {

constexpr std::int64_t kMaxPixels = 1 << 20;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  int asked = 0;
  bool refused = false;
  auto image = tarn::gtk::decode_image_bytes(bytes, [&](tarn::Size s) -> tarn::Result<void> {
    ++asked;
    if (s.width <= 0 || s.height <= 0 || std::int64_t{s.width} * s.height > kMaxPixels) {
      refused = true;
      return tarn::Error{"too large for the fuzzer"};
    }
    return {};
  });
  if (refused) {
    // A refusal ends the decoding with the check's own answer.
    check(!image && image.error().message == "too large for the fuzzer");
    return 0;
  }
  if (!image) {
    check(!image.error().message.empty());
    return 0;
  }
  // Nothing is handed back without the check's consent, and the pixels fill the size exactly.
  const auto& [width, height] = image.value().size;
  check(asked >= 1 && width > 0 && height > 0 && std::int64_t{width} * height <= kMaxPixels);
  check(image.value().rgba.size() ==
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  return 0;
}
