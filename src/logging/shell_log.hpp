#pragma once
// The shell's own log records: one target for all of them.

#include <string_view>

#include "framework/log.hpp"

namespace tarn {

inline constexpr std::string_view kShellLogTarget = "tarn_desktop_lib";

// Checks the level first, so callers that build a message should check `log_enabled` themselves.
inline void shell_log(Level level, std::string_view message) {
  if (log_enabled(level)) log(level, kShellLogTarget, message);
}

}  // namespace tarn
