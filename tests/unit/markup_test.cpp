/*
 * Table tests for escaping underscores in labels, so a toolkit that reads them as mnemonics shows
 * them literally, and for checking an image's byte count against its size.
 */
#include "framework/markup.hpp"

#include <gtest/gtest.h>

#include "framework/image.hpp"

namespace tarn {
namespace {

TEST(Markup, AMnemonicLabelShowsAsWritten) {
  struct Case {
    const char* text;
    const char* label;
  } cases[] = {
      {"_Save", "__Save"},
      {"snake_case_name", "snake__case__name"},
      {"__", "____"},
      {"No underscore & <b>", "No underscore & <b>"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(literal_mnemonic_label(c.text), c.label);
  }
}

// A backend hands the pixels to the toolkit by their count: a wrong one reads past them.
TEST(Images, PixelsCountOnlyWhenTheBytesMatchTheSize) {
  // Four bytes make a pixel: 2 x 3 needs exactly 24, so 23 and 28 give 0. Both sides negative also
  // multiply to 6, which is why that case carries 24 bytes.
  struct Case {
    Size size;
    std::size_t bytes;
    std::size_t pixels;
  } cases[] = {
      {{2, 3}, 24, 6}, {{2, 3}, 23, 0},   {{2, 3}, 28, 0},
      {{0, 0}, 0, 0},  {{-2, -3}, 24, 0}, {{-2, 3}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    EXPECT_EQ(pixel_count(Image{c.size, std::vector<std::uint8_t>(c.bytes)}), c.pixels);
  }
}

}  // namespace
}  // namespace tarn
