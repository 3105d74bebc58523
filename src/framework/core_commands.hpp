#pragma once
// The framework's own page commands ("plugin:window|…", "plugin:path|…", …), once a call has
// passed the grant check.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/app.hpp"

namespace tarn {

// Bounds on what a page can make the framework read and keep: a page's image file, the pixels of
// one decoded image (a small file may declare a huge one), and the images held at once (their
// memory together is bounded by kImageMemoryBudget).
inline constexpr std::uint64_t kMaxImageFileBytes = 32 * 1024 * 1024;
inline constexpr std::uint64_t kMaxImagePixels = 64 * 1024 * 1024;  // 8192 x 8192

// Adds the framework's own command groups ("plugin:window|…", "plugin:path|…", …). They run on
// the main thread, except the image commands that copy, read or decode a page's pixels.
void add_core_commands(CommandTable& commands);

}  // namespace tarn
