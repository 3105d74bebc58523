#pragma once
// The log's settings: one threshold, two outputs (standard output and a size-limited log file),
// the shell's own choice of them, and starting the outputs they name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/log.hpp"

namespace tarn {

struct LogSettings {
  bool to_stdout = true;
  // The folder of the log file; none: the application's per-user log folder, resolved at start.
  std::optional<std::filesystem::path> folder;
  std::optional<std::string> file_name;  // none: the product name + ".log"
  std::uint64_t max_file_size = 40000;
  Level threshold = Level::info;
};

// Standard output and the file, records up to info, a single file of at most 40000 bytes, in the
// application's log folder under the product name ("Tarn.log").
LogSettings shell_log_settings();

// The settings' folder (or the application's log folder, under the user's state folder the
// backend names) and the settings' file name (or the product name + ".log"). Any thread.
std::filesystem::path log_file_path(const LogSettings& settings, const AppHandle& app);

// Opens the log file, makes every record go to it and to standard output under the threshold
// (the file is where a fatal signal's report goes too), and from then on GLib's messages are
// records as well (logging/glib_log.hpp). On the building thread. Never fails: a log file that
// cannot be created only loses its records.
void start_logging(const LogSettings& settings, const AppHandle& app);

}  // namespace tarn
