/*
 * Turns a settings value into running log outputs. start_logging resolves the path, opens the
 * file, hands it to a sink and installs that sink under the threshold.
 */
#include "logging/log_settings.hpp"

#include <unistd.h>

#include <memory>

#include "framework/app_folders.hpp"
#include "logging/glib_log.hpp"
#include "logging/log_file.hpp"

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

std::filesystem::path log_file_path(const LogSettings& settings, const AppHandle& app) {
  const std::filesystem::path folder =
      settings.folder ? *settings.folder : app_folder(app, AppFolder::log);
  // An absolute file name replaces the folder altogether, as the path operator/ does.
  return folder / (settings.file_name ? *settings.file_name : app.config().product_name + ".log");
}

void start_logging(const LogSettings& settings, const AppHandle& app) {
  auto file = open_log_file(log_file_path(settings, app), settings.max_file_size);
  auto sink =
      std::make_shared<LogServiceSink>(settings.to_stdout ? STDOUT_FILENO : -1, std::move(file));
  install_log_sink(std::move(sink), settings.threshold);
  // Comes last, so that GLib's messages find the sink already installed.
  route_glib_log_to_log_service();
}

}  // namespace tarn
