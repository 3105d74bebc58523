#pragma once
// The framework's own page commands ("plugin:window|…", "plugin:path|…", …), once a call has
// passed the grant check.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/app.hpp"

namespace tarn {

// Bounds on what a page can make the framework read and keep: a page's image file, the pixels of
// one decoded image (a small file may declare a huge one), and the images held at once.
inline constexpr std::uint64_t kMaxImageFileBytes = 32 * 1024 * 1024;
inline constexpr std::uint64_t kMaxImagePixels = 64 * 1024 * 1024;  // 8192 x 8192
inline constexpr std::size_t kMaxImages = 256;

// Whether `service` names one of the framework's own command groups.
bool is_core_service(std::string_view service);

// Answers the call (now or from the async runtime); false when the command does not exist.
bool handle_core_command(const AppHandle& app, std::string_view service, std::string_view command,
                         PageCall& call);

}  // namespace tarn
