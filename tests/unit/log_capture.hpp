/*
 * Installs a sink in the log facade for the object's lifetime, copies each record that passes the
 * threshold under a lock, and hands tests a snapshot of them, so records may arrive from other
 * threads meanwhile.
 */
#pragma once
// Captures the records that reach the log facade while it lives.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/log.hpp"

namespace tarn::testing {

class LogCapture {
 public:
  struct Line {
    Level level;
    std::string target;
    std::string message;
  };

  explicit LogCapture(Level threshold = Level::info) : sink_(std::make_shared<Sink>()) {
    install_log_sink(sink_, threshold);
  }
  // Resets the facade rather than putting back an earlier sink, so captures do not nest.
  ~LogCapture() { reset_log_sink(); }

  std::vector<Line> lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) out.push_back(line.message);
    return out;
  }

 private:
  struct Sink : LogSink {
    void write(const LogRecord& r) override {
      std::lock_guard lock(mutex);
      // The record's texts are copied into owned strings, so a captured line does not depend on
      // the caller's buffers.
      lines.push_back({r.level, std::string(r.target), std::string(r.message)});
    }
    mutable std::mutex mutex;
    std::vector<Line> lines;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace tarn::testing
