#pragma once
// Reading the shell's own small files (remembered answers, window state): regular files only,
// found out without waiting, never more than a bound.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/result.hpp"

namespace tarn {

inline constexpr std::size_t kMaxSmallFileSize = 1 << 20;

// The whole file; nothing when there is none. Opening never waits (a FIFO without a writer opens
// at once) and the kind is checked on the opened descriptor, so nothing but a regular file is
// read. A symbolic link is not followed unless `follow_links`. Errors: "cannot be opened: …",
// "not a regular file", "cannot be read: …", "larger than 1 MiB".
Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path,
                                                   bool follow_links = true);

}  // namespace tarn
