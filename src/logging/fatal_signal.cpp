#include "logging/fatal_signal.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "framework/file_io.hpp"
#include "logging/log_file.hpp"

namespace tarn {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

const char* signal_name(int signal_number) noexcept {
  switch (signal_number) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "unknown";
  }
}

// Appends into a fixed buffer, silently dropping what does not fit.
class FixedText {
 public:
  FixedText(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

  FixedText& text(const char* s) noexcept {
    while (*s != '\0') put(*s++);
    return *this;
  }
  // The decimal digits of `value`, zero-padded to `width`.
  FixedText& number(std::int64_t value, int width = 1) noexcept {
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) put('-');
    for (int pad = count; pad < width; ++pad) put('0');
    while (count > 0) put(digits[--count]);
    return *this;
  }
  std::size_t size() const noexcept { return size_; }

 private:
  void put(char c) noexcept {
    if (size_ < capacity_) out_[size_++] = c;
  }

  char* out_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Days since 1970-01-01 to the proleptic Gregorian date, counted in 400-year eras that start on
// 1 March so that the leap day falls at the end of each year.
CivilTime civil_time(std::int64_t unix_seconds) noexcept {
  std::int64_t days = unix_seconds / 86400;
  std::int64_t seconds = unix_seconds % 86400;
  if (seconds < 0) {
    seconds += 86400;
    days -= 1;
  }
  days += 719468;  // from 1970-01-01 to 0000-03-01
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t march_month = (5 * day_of_year + 2) / 153;  // 0 = March
  CivilTime civil{};
  civil.day = static_cast<int>(day_of_year - (153 * march_month + 2) / 5 + 1);
  civil.month = static_cast<int>(march_month < 10 ? march_month + 3 : march_month - 9);
  civil.year = year_of_era + era * 400 + (civil.month <= 2 ? 1 : 0);
  civil.hour = static_cast<int>(seconds / 3600);
  civil.minute = static_cast<int>(seconds / 60 % 60);
  civil.second = static_cast<int>(seconds % 60);
  return civil;
}

// Async-signal-safe calls only: time, write, sigaction, raise.
void on_fatal_signal(int signal_number) {
  const int saved_errno = errno;
  char record[256];
  const std::size_t record_size = fatal_signal_record(
      signal_number, static_cast<std::int64_t>(::time(nullptr)), record, sizeof record);
  if (const int fd = fatal_log_fd(); fd >= 0) (void)write_all(fd, record, record_size);

  char line[128];
  std::size_t line_size = fatal_signal_message(signal_number, line, sizeof line - 1);
  line[line_size++] = '\n';
  (void)write_all(STDERR_FILENO, line, line_size);

  // The default action ends the process once this handler returns: at once for the raised
  // signal, or when a faulting instruction runs again.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

void install_alternate_stack() {
  const long suggested = ::sysconf(_SC_SIGSTKSZ);
  const std::size_t size = 64 * 1024 + static_cast<std::size_t>(suggested > 0 ? suggested : 0);
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
      current.ss_size >= size) {
    return;  // someone (a sanitizer runtime) already gave this thread one large enough
  }
  // Kept for the life of the process: the handler may run at any moment.
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  stack.ss_flags = 0;
  if (::sigaltstack(&stack, nullptr) != 0) ::munmap(memory, size);
}

}  // namespace

std::size_t fatal_signal_message(int signal_number, char* out, std::size_t capacity) noexcept {
  FixedText text(out, capacity);
  text.text("Application panic: fatal signal ")
      .number(signal_number)
      .text(" (")
      .text(signal_name(signal_number))
      .text(")");
  return text.size();
}

std::size_t fatal_signal_record(int signal_number, std::int64_t unix_seconds, char* out,
                                std::size_t capacity) noexcept {
  const CivilTime when = civil_time(unix_seconds);
  FixedText text(out, capacity);
  text.text("[").number(when.year, 4).text("-").number(when.month, 2).text("-");
  text.number(when.day, 2).text("][").number(when.hour, 2).text(":").number(when.minute, 2);
  text.text(":").number(when.second, 2).text("][panic][ERROR] ");
  const std::size_t message_size =
      fatal_signal_message(signal_number, out + text.size(), capacity - text.size());
  std::size_t size = text.size() + message_size;
  if (size < capacity) out[size++] = '\n';
  return size;
}

void install_fatal_signal_handlers() {
  install_alternate_stack();
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: a fault inside the handler itself ends the process instead of looping.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (const int signal_number : kFatalSignals) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace tarn
