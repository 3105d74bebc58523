#pragma once
// Where the log service writes its file.

#include <filesystem>

#include "framework/app_config.hpp"
#include "services/log/log_service.hpp"

namespace tarn {

// The settings' folder (or the application's log folder for the configuration's identifier) and
// the settings' file name (or the product name + ".log"). Reads the environment: call it at
// start-up, before other threads change it.
std::filesystem::path log_file_path(const LogSettings& settings, const AppConfig& config);

}  // namespace tarn
