#include "logging/log_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "framework/file_io.hpp"

namespace tarn {
namespace {

// The fatal-signal handler reads this; a lock-free atomic is safe to read there.
std::atomic<int> g_fatal_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The log tells what the user did and saw: the user's alone, as the rest of the shell's files.
constexpr mode_t kFileMode = 0600;

int open_raw(const std::filesystem::path& path, bool truncate) {
  // Never follows a symbolic link, and never waits: a FIFO without a reader fails at once, one
  // with a reader opens and is refused below.
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  if (truncate) flags |= O_TRUNC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, kFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether `fd` is a file the log may append to: a regular file under no other name, so that
// nothing else on disk grows with the log.
bool is_own_regular_file(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
}

// Opens the log file for appending, creating it. Anything else in its place (a symbolic link, a
// FIFO, a device, a second name of another file) loses its name, never its contents, and a new
// file takes that name. -1 when no log file can be had.
int open_for_append(const std::filesystem::path& path, bool truncate) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open_raw(path, truncate);
    if (fd >= 0) {
      if (is_own_regular_file(fd)) {
        // One an older version made readable to all becomes private too.
        (void)::fchmod(fd, kFileMode);
        return fd;  // O_NONBLOCK does nothing to a regular file
      }
      ::close(fd);
    } else if (errno != ELOOP && errno != ENXIO) {
      return -1;  // a folder, no permission, no space: no log file
    }
    if (::unlink(path.c_str()) != 0) return -1;
  }
  return -1;
}

// `record` cut to at most `max_bytes`, on a character boundary, saying so and still ending the
// line; a record within the bound is returned unchanged.
std::string_view cut_record(std::string_view record, std::size_t max_bytes, std::string& storage) {
  if (record.size() <= max_bytes) return record;
  const std::string note = " [\u2026cut from " + std::to_string(record.size()) + " bytes]\n";
  std::size_t kept = max_bytes > note.size() ? max_bytes - note.size() : 0;
  // Back to the start of the character the cut falls in.
  while (kept > 0 && (static_cast<unsigned char>(record[kept]) & 0xc0) == 0x80) --kept;
  storage.assign(record.substr(0, kept));
  storage += note;
  if (storage.size() > max_bytes) storage.assign("\n");  // a bound smaller than the note
  return storage;
}

// Standard output may be a pipe whose reader has gone; losing the output must not end the shell.
// SIGPIPE is blocked on this thread for the write, and one raised by it is consumed.
void write_without_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;

  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const bool broken_pipe = write_all(fd, data) < data.size() && errno == EPIPE;
  if (broken_pipe && !already_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

std::string format_record(const LogRecord& record, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(when - day)};
  char stamp[64];
  const int stamp_size = std::snprintf(
      stamp, sizeof stamp, "[%04d-%02u-%02u][%02d:%02d:%02d][", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  const std::string_view level = level_name(record.level);

  std::string text;
  text.reserve(static_cast<std::size_t>(stamp_size) + record.target.size() + level.size() +
               record.message.size() + 5);
  text.append(stamp, static_cast<std::size_t>(stamp_size));
  text.append(record.target).append("][").append(level).append("] ");
  text.append(record.message).push_back('\n');
  return text;
}

std::unique_ptr<LogFile> LogFile::open(std::filesystem::path path, std::uint64_t limit) {
  std::unique_ptr<LogFile> file(new LogFile(std::move(path), limit));
  file->fd_ = open_for_append(file->path_, false);
  if (file->fd_ < 0) return file;
  struct stat status {};
  if (::fstat(file->fd_, &status) == 0) file->size_ = static_cast<std::uint64_t>(status.st_size);
  if (file->size_ >= limit) file->replace_with_empty_file();
  return file;
}

LogFile::~LogFile() {
  if (published_) {
    int mine = fd_;
    g_fatal_fd.compare_exchange_strong(mine, -1);
  }
  if (fd_ >= 0) ::close(fd_);
}

void LogFile::write(std::string_view record) {
  if (fd_ < 0) return;
  std::string storage;
  record = cut_record(record, max_record_size(), storage);
  if (size_ > 0 && size_ + record.size() > limit_) {
    replace_with_empty_file();
    if (fd_ < 0) return;
  }
  size_ += write_all(fd_, record);
}

void LogFile::publish() {
  published_ = true;
  g_fatal_fd.store(fd_);
}

void LogFile::replace_with_empty_file() {
  // Deleting first keeps the old contents from surviving under the name; truncating on open is
  // the fallback when the delete is refused.
  ::unlink(path_.c_str());
  set_fd(open_for_append(path_, true));
  size_ = 0;
}

void LogFile::set_fd(int fd) {
  // The new descriptor is published before the old one is closed, so the signal handler never
  // sees a descriptor number that could already belong to something else.
  if (published_) g_fatal_fd.store(fd);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::unique_ptr<LogFile> open_log_file(const std::filesystem::path& path, std::uint64_t limit) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  return LogFile::open(path, limit);
}

int fatal_log_fd() noexcept {
  return g_fatal_fd.load();
}

LogServiceSink::LogServiceSink(int stdout_fd, std::unique_ptr<LogFile> file, Clock clock)
    : stdout_fd_(stdout_fd), clock_(std::move(clock)), file_(std::move(file)) {
  if (file_) file_->publish();
}

void LogServiceSink::write(const LogRecord& record) {
  const std::string text = format_record(record, clock_());
  std::lock_guard lock(mutex_);
  if (stdout_fd_ >= 0) write_without_sigpipe(stdout_fd_, text);
  if (file_) file_->write(text);
}

}  // namespace tarn
