#pragma once
// Where the log service writes its file.

#include <filesystem>

#include "framework/app.hpp"
#include "services/log/log_service.hpp"

namespace tarn {

// The settings' folder (or the application's log folder, under the user's state folder the
// backend names) and the settings' file name (or the product name + ".log"). Any thread.
std::filesystem::path log_file_path(const LogSettings& settings, const AppHandle& app);

}  // namespace tarn
