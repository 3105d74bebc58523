/*
 * Holds the process's one sink and its threshold, and routes records to them. A record is tested
 * against the atomic threshold first, without a lock; only one that passes takes the mutex, just
 * long enough to copy the sink's pointer.
 */
#include "framework/log.hpp"

#include <atomic>
#include <mutex>

namespace tarn {
namespace {

std::atomic<int> g_threshold{static_cast<int>(Level::off)};
std::mutex g_sink_mutex;
std::shared_ptr<LogSink> g_sink;  // guarded by g_sink_mutex

// The caller's copy keeps the sink alive through its write even if another thread replaces it
// meanwhile, and the write runs outside the lock.
std::shared_ptr<LogSink> current_sink() {
  std::lock_guard lock(g_sink_mutex);
  return g_sink;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
    case Level::off:
      break;
  }
  return "OFF";
}

void install_log_sink(std::shared_ptr<LogSink> sink, Level threshold) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
  g_threshold.store(static_cast<int>(threshold));
}

void reset_log_sink() {
  install_log_sink(nullptr, Level::off);
}

bool log_enabled(Level level) {
  // With a threshold of warn (2), error (1) passes and info (3) does not; off (0) would pass any
  // threshold, so it is excluded first.
  return level != Level::off && static_cast<int>(level) <= g_threshold.load();
}

void log(Level level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  if (auto sink = current_sink()) sink->write(LogRecord{level, target, message});
}

}  // namespace tarn
