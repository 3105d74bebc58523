#pragma once
// The log service: one threshold, two outputs (standard output and a size-limited log file).
// From its start, GLib's messages are records too (services/log/glib_log.hpp).

#include <cstdint>
#include <filesystem>
#include <memory>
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

class LogService : public Service {
 public:
  explicit LogService(LogSettings settings);
  std::string_view name() const override { return "log"; }
  Result<void> start(const AppHandle& app) override;
  // "log": a record from page script, {level, message[, location]}. The level is a name
  // ("error" … "trace") or a number from 1 (trace) to 5 (error). The target is "webview", or
  // "webview:" + the location the page names.
  void add_commands(CommandTable& commands) override;

 private:
  LogSettings settings_;
};

}  // namespace tarn
