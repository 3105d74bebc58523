/*
 * Checks what is left to read when the program dies of a panic, an uncaught exception or a fatal
 * signal. The first tests call the builder of the fatal-signal record directly and compare it with
 * fixed stamps and with the log service's own format. The death tests then crash a forked child
 * that has set up its logging. The parent checks the signal and the standard error text, and
 * afterwards reads the files the child wrote in a folder both share, so that folder must exist
 * before the fork.
 */
#include "logging/panic_hook.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/log.hpp"
#include "framework/panic.hpp"
#include "logging/fatal_signal.hpp"
#include "logging/log_file.hpp"
#include "support/temp_folder.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::KilledBySignal;

// A file that can't be opened gives an empty string, so a missing log shows up as a failed
// comparison.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct NamedSignal {
  int number;
  const char* name;
};
// Later tests take the first entry when they need SIGSEGV, so it has to stay first.
const NamedSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}};

std::string signal_message(const NamedSignal& signal) {
  return "Application panic: fatal signal " + std::to_string(signal.number) + " (" + signal.name +
         ")";
}

std::string record_text(int signal_number, std::int64_t unix_seconds) {
  char buffer[256];
  // The record's length is returned and used for the string, so no terminating zero is needed. A
  // SIGSEGV record is 82 characters, well within the buffer.
  return std::string(buffer,
                     fatal_signal_record(signal_number, unix_seconds, buffer, sizeof buffer));
}

// ---- The fatal-signal record, built without the C library's time functions -----------------

TEST(FatalSignalRecord, MatchesTheLogLayoutAtKnownInstants) {
  struct Case {
    std::int64_t unix_seconds;
    const char* stamp;
  };
  // The dates sit around leap days: 2000 has one and 2100 has none. The last two are one second
  // apart, from 28 February straight to 1 March.
  const Case cases[] = {
      {0, "[1970-01-01][00:00:00]"},          {68256000, "[1972-03-01][00:00:00]"},
      {951782400, "[2000-02-29][00:00:00]"},  {1709251199, "[2024-02-29][23:59:59]"},
      {1738332131, "[2025-01-31][14:02:11]"}, {4107542399, "[2100-02-28][23:59:59]"},
      {4107542400, "[2100-03-01][00:00:00]"},
  };
  for (const Case& c : cases) {
    for (const NamedSignal& signal : kFatalSignals) {
      SCOPED_TRACE(std::string(c.stamp) + " " + signal.name);
      EXPECT_EQ(record_text(signal.number, c.unix_seconds),
                std::string(c.stamp) + "[panic][ERROR] " + signal_message(signal) + "\n");
    }
  }
}

TEST(FatalSignalRecord, AgreesWithTheLogServiceFormatAcrossCenturies) {
  using std::chrono::system_clock;
  // An odd step walks through every month, leap day and time of day from 1970 to past 2100.
  constexpr std::int64_t kStep = 86400 * 3 + 3671;
  // Each step is 262871 seconds, a little over three days, which makes about 16000 records. The
  // end lies in 2103, beyond the missing leap day of 2100.
  for (std::int64_t t = 0; t < 4200000000; t += kStep) {
    const std::string expected =
        format_record(LogRecord{Level::error, "panic", signal_message(kFatalSignals[0])},
                      system_clock::time_point(std::chrono::seconds(t)));
    ASSERT_EQ(record_text(SIGSEGV, t), expected) << "at " << t;
  }
}

TEST(FatalSignalRecord, TruncatesToTheBufferWithoutOverrunning) {
  const std::string whole = record_text(SIGSEGV, 1738332131);
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{5}, whole.size() - 1}) {
    SCOPED_TRACE(capacity);
    // Eight marker characters follow the part the function may use; one that changes shows a write
    // past the end. The largest capacity is one short, so just the newline is cut.
    std::vector<char> buffer(capacity + 8, '#');
    const std::size_t size = fatal_signal_record(SIGSEGV, 1738332131, buffer.data(), capacity);
    EXPECT_EQ(size, capacity);
    EXPECT_EQ(std::string(buffer.data(), size), whole.substr(0, capacity));
    EXPECT_EQ(std::string(buffer.data() + capacity, 8), std::string(8, '#'));
  }
}

// ---- Death tests: the child reports, the parent reads what it left -------------------------

// The child shares this folder only when it is forked rather than re-executed.
class PanicHookDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The style is a setting for the whole test program, so it is put back afterwards for the
    // other tests.
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, saved_style_); }

  fs::path log_path() const { return folder_ / "Tarn.log"; }
  fs::path stdout_path() const { return folder_ / "stdout.log"; }

  // In the child: start-up as the shell does it, the panic hook first, then the log sink (with a
  // file standing in for standard output). No core files.
  void start_up(std::uint64_t limit = 40000) const {
    // Set before anything can crash, since the child is meant to die of signals that would
    // otherwise leave a core file.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    install_panic_hook();
    const int out = ::open(stdout_path().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    install_log_sink(std::make_shared<LogServiceSink>(out, open_log_file(log_path(), limit)),
                     Level::info);
  }

  // The whole text is these records, in order: each a UTC stamp, then its rest.
  void expect_records(const std::string& text, const std::vector<std::string>& rests) const {
    static const std::regex stamp(
        R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\])");
    // A stamp has 12 characters for the date in its brackets and 10 for the time.
    constexpr std::size_t kStampSize = 22;
    std::size_t at = 0;
    for (const std::string& rest : rests) {
      // Checked before the text is cut, because substr() throws when it starts beyond the end.
      ASSERT_LE(at + kStampSize + rest.size(), text.size()) << text;
      EXPECT_TRUE(std::regex_match(text.substr(at, kStampSize), stamp)) << text;
      EXPECT_EQ(text.substr(at + kStampSize, rest.size()), rest);
      at += kStampSize + rest.size();
    }
    EXPECT_EQ(at, text.size()) << "more than the expected records: " << text;
  }

  std::string saved_style_;
  TempFolder temp_{"tarn-panic"};
  // Declared after temp_ because members are initialised in that order. The child dies by a
  // signal, so its copy of temp_ is never destroyed and the folder stays for the parent.
  const fs::path& folder_ = temp_.path();
};

TEST_F(PanicHookDeathTest, PanicIsLoggedOnBothOutputsThenReportedOnStandardError) {
  // Taken once, before the fork, so the child's panic and the expected text name the same place.
  const std::source_location where = std::source_location::current();
  const std::string at = std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                         std::to_string(where.column());

  EXPECT_EXIT(
      {
        start_up();
        panic("the bridge lost its page", where);
      },
      KilledBySignal(SIGABRT), HasSubstr("' panicked at " + at + ":\nthe bridge lost its page\n"));

  const std::string logged = read_all(log_path());
  expect_records(logged, {"[panic][ERROR] Application panic: panicked at " + at +
                          ":\nthe bridge lost its page\n"});
  EXPECT_EQ(read_all(stdout_path()), logged);
}

TEST_F(PanicHookDeathTest, UncaughtExceptionIsLoggedAsAPanic) {
  EXPECT_EXIT(
      {
        start_up();
        std::thread([] { throw std::runtime_error("tray menu vanished"); }).join();
      },
      KilledBySignal(SIGABRT), HasSubstr(":\ntray menu vanished\n"));

  const std::string logged = read_all(log_path());
  const std::string head = "[panic][ERROR] Application panic: panicked at ";
  ASSERT_GT(logged.size(), 22 + head.size());
  // The place reported for an exception isn't fixed here, so just the text before and after it is
  // compared.
  EXPECT_EQ(logged.substr(22, head.size()), head);
  EXPECT_TRUE(logged.ends_with(":\ntray menu vanished\n")) << logged;
  // The exception ends in an abort, which must not add a second record. The search starts after
  // the first one's head.
  EXPECT_EQ(logged.find("[panic]", 22 + head.size()), std::string::npos) << "one record only";
}

// Volatile, so the compiler can't work out that the recursion below has no end.
volatile int g_never = -1;

[[gnu::noinline]] int exhaust_stack(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == g_never) return 0;
  // The addition after the call keeps this from becoming a loop, so each level really uses its 512
  // bytes of stack.
  return exhaust_stack(depth + 1) + frame[0];
}

void write_to_unmapped_page() {
  // The page is reserved without any access rights, so the write is sure to raise SIGSEGV.
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

TEST_F(PanicHookDeathTest, FatalSignalLeavesARecordInTheLogFile) {
  struct Case {
    const char* what;
    NamedSignal signal;
    std::function<void()> crash;
    std::uint64_t limit = 40000;
    std::vector<std::string> records_before = {};
  };
  std::vector<Case> cases;
  for (const NamedSignal& signal : kFatalSignals) {
    cases.push_back({signal.name, signal, [number = signal.number] { ::raise(number); }});
  }
  cases.push_back({"write to an unmapped page", kFatalSignals[0], write_to_unmapped_page});
  // The stack is full at this point, so the report can be written only if the handler runs on a
  // stack of its own.
  cases.push_back(
      {"stack overflow on the main thread", kFatalSignals[0], [] { exhaust_stack(0); }});
  // With a one-byte limit every record replaces the file: the report follows the new one.
  cases.push_back({"after the file was replaced",
                   kFatalSignals[0],
                   [] {
                     log(Level::info, "filler", "one");
                     log(Level::info, "filler", "two");
                     ::raise(SIGSEGV);
                   },
                   1,
                   {"[filler][INFO] two\n"}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          start_up(c.limit);
          c.crash();
        },
        KilledBySignal(c.signal.number), HasSubstr(signal_message(c.signal) + "\n"));

    std::vector<std::string> expected = c.records_before;
    expected.push_back("[panic][ERROR] " + signal_message(c.signal) + "\n");
    expect_records(read_all(log_path()), expected);
    // The next child uses the same paths, and expect_records() accepts no extra text, so old
    // records must go.
    fs::remove(log_path());
    fs::remove(stdout_path());
  }
}

}  // namespace
}  // namespace tarn
