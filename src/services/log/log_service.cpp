#include "services/log/log_service.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "services/log/log_file.hpp"
#include "services/log/log_location.hpp"

namespace tarn {
namespace {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // No HOME (a stripped environment): the account's home from the user database.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

}  // namespace

std::filesystem::path application_log_folder(const std::string& identifier) {
  std::filesystem::path state;
  const char* xdg_state = std::getenv("XDG_STATE_HOME");
  // The base-directory rules ignore a relative value as invalid.
  if (xdg_state != nullptr && xdg_state[0] == '/') {
    state = xdg_state;
  } else {
    state = home_folder() / ".local" / "state";
  }
  return state / identifier / "logs";
}

std::filesystem::path log_file_path(const LogSettings& settings, const ShellConfig& config) {
  const std::filesystem::path folder =
      settings.folder ? *settings.folder : application_log_folder(config.identifier);
  return folder / (settings.file_name ? *settings.file_name : config.product_name + ".log");
}

LogService::LogService(LogSettings settings) : settings_(std::move(settings)) {}

// On the building thread. Never fails: a log file that cannot be created only loses its records.
Result<void> LogService::start(const AppHandle& app, const Json& settings) {
  (void)settings;
  auto file = open_log_file(log_file_path(settings_, app.config()), settings_.max_file_size);
  auto sink =
      std::make_shared<LogServiceSink>(settings_.to_stdout ? STDOUT_FILENO : -1, std::move(file));
  install_log_sink(std::move(sink), settings_.threshold);
  return {};
}

}  // namespace tarn
