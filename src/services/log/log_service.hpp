#pragma once
// The log service: starts the log its settings name (src/logging owns the log file, the record
// layout and the crash reports) and gives page script the "log" command.

#include <string_view>

#include "framework/app.hpp"
#include "framework/log.hpp"
#include "logging/log_settings.hpp"

namespace tarn {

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
