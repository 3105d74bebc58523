#pragma once
// The process-wide logging facade. The log service installs the sink; until then every record is
// dropped. Callers check `log_enabled` before building a message, so nothing is formatted for a
// record that would be dropped.

#include <memory>
#include <string_view>

namespace tarn {

enum class Level { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct LogRecord {
  Level level;
  std::string_view target;
  std::string_view message;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Called from any thread; must write the record as one piece to every output.
  virtual void write(const LogRecord& record) = 0;
};

// Installs the sink and the most verbose level it lets through. Any thread.
void install_log_sink(std::shared_ptr<LogSink> sink, Level threshold);
// Removes the sink (tests); records are dropped afterwards.
void reset_log_sink();

bool log_enabled(Level level);
// Writes the record if its level is enabled. Any thread.
void log(Level level, std::string_view target, std::string_view message);

}  // namespace tarn
