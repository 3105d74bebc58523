#include "logging/log_settings.hpp"

namespace tarn {

LogSettings shell_log_settings() {
  LogSettings settings;
  settings.to_stdout = true;
  settings.folder = std::nullopt;
  settings.file_name = std::nullopt;
  settings.max_file_size = 40000;
  settings.threshold = Level::info;
  return settings;
}

}  // namespace tarn
