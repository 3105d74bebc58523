#pragma once
// The log's working parts: the record layout, the size-limited log file, the sink that writes
// every record to standard output and to that file, and the file's descriptor that the
// fatal-signal report (logging/fatal_signal.hpp) writes to.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/log.hpp"

namespace tarn {

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" and a line feed; the stamp is `when` in UTC,
// whatever the local time zone is. Pure; any thread.
std::string format_record(const LogRecord& record, std::chrono::system_clock::time_point when);

// One log file that never grows past its limit: before a record that would take a non-empty file
// past the limit is written, the file is deleted and a new, empty one takes its place. Only one
// file ever exists. A record longer than a quarter of the limit is cut to that (to 1 KiB under a
// limit of less than 4 KiB), so that no single record makes way for itself by wiping what the
// file holds. The log writes only to a regular file of its own: a symbolic link, a FIFO or a
// second name of another file in its place is replaced by a new file, and what it pointed at is
// left alone. A file that cannot be opened is not an error: its records are lost.
// Not synchronised: the owner serialises calls (LogServiceSink holds its mutex).
class LogFile {
 public:
  // Opens (creating) `path` for appending, without following a symbolic link or waiting on a
  // FIFO. A file that already holds `limit` bytes or more is replaced by an empty one before
  // anything is written. Never fails: on an error the returned
  // file is closed and drops what it is given.
  static std::unique_ptr<LogFile> open(std::filesystem::path path, std::uint64_t limit);

  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes one record, cut to max_record_size() (its end says so), replacing the file first when
  // the record would take it past the limit.
  void write(std::string_view record);

  // The most a record takes in the file: a quarter of the limit, and never less than 1 KiB, so
  // that a tiny limit still gets whole records of a usual size.
  std::uint64_t max_record_size() const { return std::max<std::uint64_t>(limit_ / 4, 1024); }

  // Makes this file the one the fatal-signal report goes to (see `fatal_log_fd`), following its
  // replacements, until it is destroyed.
  void publish();

  bool is_open() const { return fd_ >= 0; }
  // The bytes in the file as far as this object knows: the size found at open plus what it wrote.
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  LogFile(std::filesystem::path path, std::uint64_t limit)
      : path_(std::move(path)), limit_(limit) {}
  void replace_with_empty_file();
  void set_fd(int fd);

  std::filesystem::path path_;
  std::uint64_t limit_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool published_ = false;
};

// Creates the file's folder with its parents, then opens the file as LogFile::open does.
std::unique_ptr<LogFile> open_log_file(const std::filesystem::path& path, std::uint64_t limit);

// The descriptor of the published log file, or -1. Async-signal-safe: the fatal-signal handler
// writes its record there.
int fatal_log_fd() noexcept;

// Writes each record, formatted once, to standard output and to the log file, under one lock so
// that records from different threads never interleave. Write failures are ignored; a closed
// standard output does not raise SIGPIPE.
class LogServiceSink : public LogSink {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `stdout_fd` < 0: no standard output; `file` may be null or closed. Publishes the file.
  LogServiceSink(int stdout_fd, std::unique_ptr<LogFile> file, Clock clock = system_now);

  // Any thread.
  void write(const LogRecord& record) override;

 private:
  static std::chrono::system_clock::time_point system_now() {
    return std::chrono::system_clock::now();
  }

  const int stdout_fd_;
  const Clock clock_;
  std::mutex mutex_;
  std::unique_ptr<LogFile> file_;  // guarded by mutex_
};

}  // namespace tarn
