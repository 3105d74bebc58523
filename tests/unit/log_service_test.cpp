/*
 * Drives the log from a record's layout to the bytes that end up in the file and on standard
 * output. Tests of the sink give it a descriptor, a size-limited file and often a fixed clock,
 * then compare the output byte for byte; tests of page and GLib messages run a whole app with the
 * log service. The facade's sink is shared by the process, so tests that install one reset it
 * before they read the results. The file is replaced rather than rotated, which is why the folder
 * is repeatedly checked for a single entry.
 */
#include "services/log/log_service.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake/fake_backend.hpp"
#include "framework/app_folders.hpp"
#include "framework/log.hpp"
#include "logging/log_file.hpp"
#include "logging/log_settings.hpp"
#include "unit/fifo_guard.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Matches the shell's own file limit, which a test below asserts. Many sizes here derive from it:
// a single record may take a quarter, 10000 bytes, and 400 records of 100 bytes fill the file
// exactly.
constexpr std::uint64_t kLimit = 40000;

system_clock::time_point at_unix_seconds(std::int64_t seconds) {
  return system_clock::time_point(std::chrono::seconds(seconds));
}

// Binary, so sizes and line ends compare exactly. A file that cannot be opened reads as empty
// text, so an empty result alone does not show that the file exists.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_all(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Splits at \n only and gives no empty last entry for a final newline. A stray \r or other
// separator stays inside its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts direct entries of any kind, so a rotated copy or a leftover temporary file beside the log
// would show up.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A fresh folder under the system temporary folder, removed with everything in it.
// A file standing in for standard output.
class CapturedOutput {
 public:
  // path_ is declared before fd_, so it is already set when open() reads it. The file is appended
  // to and not truncated: reusing a path adds to the earlier text unless the file is removed in
  // between.
  explicit CapturedOutput(fs::path path)
      : path_(std::move(path)), fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
  ~CapturedOutput() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string text() const { return read_all(path_); }

 private:
  fs::path path_;
  int fd_;
};

class LogServiceTest : public ::testing::Test {
 protected:
  // Runs also after a failed ASSERT has left a test early, so no sink stays installed for the next
  // test. It comes before temp_ is destroyed.
  void TearDown() override { reset_log_sink(); }

  fs::path log_path() const { return temp_.path() / "Tarn.log"; }

  TempFolder temp_;
};

// ---- Record layout -------------------------------------------------------------------------

TEST(LogRecordLayout, LevelsTargetsAndMessagesAtKnownInstants) {
  struct Case {
    Level level;
    std::string target;
    std::string message;
    system_clock::time_point when;
    std::string expected;
  };
  // The instants sit on calendar edges: 29 February in 2000 and 2024 exists, while in 2100 the day
  // after 28 February is 1 March. An empty target leaves [] and an empty message leaves the space
  // after the level. The line break in the panic message passes through, so escaping is not this
  // function's work.
  const std::vector<Case> cases = {
      {Level::info, "tarn_desktop_lib", "Tarn desktop started — version 1.0.1",
       at_unix_seconds(1738332131),
       "[2025-01-31][14:02:11][tarn_desktop_lib][INFO] Tarn desktop started — version 1.0.1\n"},
      {Level::error, "panic", "Application panic: panicked at a.cpp:1:2:\nboom", at_unix_seconds(0),
       "[1970-01-01][00:00:00][panic][ERROR] Application panic: panicked at a.cpp:1:2:\nboom\n"},
      {Level::warn, "updater", "", at_unix_seconds(951782400),
       "[2000-02-29][00:00:00][updater][WARN] \n"},
      {Level::debug, "bridge", "[not] a [stamp]", at_unix_seconds(1709251199),
       "[2024-02-29][23:59:59][bridge][DEBUG] [not] a [stamp]\n"},
      {Level::trace, "", "x", at_unix_seconds(4107542400), "[2100-03-01][00:00:00][][TRACE] x\n"},
      // Fractions of a second never round up into the next second.
      {Level::info, "t", "m", at_unix_seconds(1738332131) + std::chrono::milliseconds(999),
       "[2025-01-31][14:02:11][t][INFO] m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_record(LogRecord{c.level, c.target, c.message}, c.when), c.expected);
  }
}

TEST(LogRecordLayout, StampIsUtcWhateverTheTimeZone) {
  // A POSIX zone string needs no zone database: India, 5:30 ahead of UTC.
  for (const char* zone : {"IST-5:30", "Asia/Kolkata", "EST5EDT"}) {
    SCOPED_TRACE(zone);
    // A changed TZ takes effect for localtime_r only after tzset(), hence the call right after
    // this, and another after the loop once the last zone is gone.
    ScopedEnv tz("TZ", zone);
    ::tzset();
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);

    std::tm utc{};
    std::tm local{};
    ::gmtime_r(&seconds, &utc);
    ::localtime_r(&seconds, &local);
    char expected[64];
    // The expected line is made from the UTC fields alone, without format_record, so the two can
    // disagree.
    std::strftime(expected, sizeof expected, "[%Y-%m-%d][%H:%M:%S][tz][INFO] check\n", &utc);
    // Checked for this zone only. Its half hour shows in the minutes, while EST5EDT differs by
    // whole hours and the named zone depends on the system's zone database.
    if (std::string_view(zone) == "IST-5:30") {
      // The premise: this zone really is not UTC here.
      ASSERT_NE(local.tm_min, utc.tm_min);
    }
    // A second boundary may pass between now() and to_time_t; both come from the same value.
    EXPECT_EQ(format_record(LogRecord{Level::info, "tz", "check"}, now), expected);
  }
  ::tzset();
}

// ---- Threshold -----------------------------------------------------------------------------

TEST_F(LogServiceTest, ThresholdDropsMoreVerboseRecordsBeforeFormatting) {
  // The threshold is given to the facade and not to the sink, so these cases test the gate in
  // front of the sink. Level::off drops even errors.
  struct Case {
    Level threshold;
    Level level;
    bool written;
  };
  const std::vector<Case> cases = {
      {Level::info, Level::error, true},  {Level::info, Level::warn, true},
      {Level::info, Level::info, true},   {Level::info, Level::debug, false},
      {Level::info, Level::trace, false}, {Level::warn, Level::info, false},
      {Level::off, Level::error, false},  {Level::trace, Level::trace, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(level_name(c.level)) + " at threshold " +
                 std::string(level_name(c.threshold)));
    // The case's index names its folder. This needs `c` to be a reference into `cases`; with a
    // copy the pointer difference would mean nothing.
    const fs::path folder = temp_.path() / std::to_string(&c - cases.data());
    CapturedOutput out(temp_.path() / ("stdout-" + folder.filename().string()));
    // Counts calls of the sink's clock, which stands for formatting here: a record needs its time
    // stamp only when it is written.
    int clock_reads = 0;
    install_log_sink(
        std::make_shared<LogServiceSink>(out.fd(), open_log_file(folder / "T.log", kLimit),
                                         [&clock_reads] {
                                           ++clock_reads;
                                           return at_unix_seconds(1738332131);
                                         }),
        c.threshold);
    log(c.level, "gate", "message");
    // Ends the facade's hold on the sink while `out` and `clock_reads`, which the sink uses, are
    // still in scope.
    reset_log_sink();

    const std::string expected = c.written ? "[2025-01-31][14:02:11][gate][" +
                                                 std::string(level_name(c.level)) + "] message\n"
                                           : "";
    EXPECT_EQ(out.text(), expected);
    EXPECT_EQ(read_all(folder / "T.log"), expected);
    EXPECT_EQ(clock_reads, c.written ? 1 : 0) << "a dropped record must not be formatted";
  }
}

// ---- Rotation ------------------------------------------------------------------------------

TEST_F(LogServiceTest, OpeningReplacesAFileAtOrPastTheLimit) {
  struct Case {
    std::uint64_t size_at_start;
    bool kept;
  };
  // The edge lies between 39999 bytes, which are kept, and 40000, which are not: a file already
  // full at the start has no room for even one more byte.
  for (const Case c : {Case{0, true}, Case{kLimit - 1, true}, Case{kLimit, false},
                       Case{kLimit + 1, false}, Case{2 * kLimit, false}}) {
    SCOPED_TRACE(c.size_at_start);
    const std::string before(c.size_at_start, 'p');
    write_all(log_path(), before);

    auto file = LogFile::open(log_path(), kLimit);
    ASSERT_TRUE(file->is_open());
    // Checked before any write, to show that the old content goes when the file is opened and not
    // at the first record.
    EXPECT_EQ(read_all(log_path()), c.kept ? before : "") << "nothing may be written yet";
    EXPECT_EQ(file->size(), c.kept ? c.size_at_start : 0);

    // One byte fits even after the largest kept file.
    file->write("\n");
    // With 39999 bytes kept, the newline brings the file to exactly 40000. A write may reach the
    // limit, though a file found at that size on opening is replaced.
    EXPECT_EQ(read_all(log_path()), (c.kept ? before : "") + "\n");
    EXPECT_EQ(entries_in(temp_.path()), 1u);
    file.reset();
    fs::remove(log_path());
  }
}

// The rule is size plus record at most the limit: 39990 + 10 = 40000 is appended, 39990 + 11 =
// 40001 starts over. For the longest record, 30000 + 10000 fits and 30001 + 10000 does not.
TEST_F(LogServiceTest, RecordThatWouldPassTheLimitStartsANewFile) {
  struct Case {
    const char* what;
    std::uint64_t size_at_start;
    std::size_t record_size;
    bool appended;
  };
  const std::vector<Case> cases = {
      {"fills the file exactly", kLimit - 10, 10, true},
      {"one byte past the limit", kLimit - 10, 11, false},
      {"a byte short at start takes one byte", kLimit - 1, 1, true},
      {"the longest record a file takes, with room for it", kLimit / 4 * 3, kLimit / 4, true},
      {"the longest record a file takes, a byte short of room", kLimit / 4 * 3 + 1, kLimit / 4,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before(c.size_at_start, 'p');
    write_all(log_path(), before);
    // The newline counts towards record_size, so the sizes in the table are the bytes that reach
    // the file.
    const std::string record = std::string(c.record_size - 1, 'r') + "\n";

    auto file = LogFile::open(log_path(), kLimit);
    file->write(record);

    // When the file starts over, it holds the new record whole: no part of it stays behind in the
    // old content, and nothing of the old content is carried along.
    const std::string expected = c.appended ? before + record : record;
    EXPECT_EQ(read_all(log_path()), expected);
    // size() is a count the next write relies on, so it has to agree with the real file after an
    // append and after a replacement alike.
    EXPECT_EQ(file->size(), expected.size());
    EXPECT_EQ(entries_in(temp_.path()), 1u) << "only one log file ever exists";
    file.reset();
    fs::remove(log_path());
  }
}

// A record longer than a quarter of the limit (a page's 3 MB message) is cut to that quarter on
// a character boundary, with a note of its size, and never makes way for itself by emptying the
// file: the start line stays.
TEST_F(LogServiceTest, AnOversizeRecordIsCutAndKeepsWhatTheFileHolds) {
  const std::string start_line =
      format_record(LogRecord{Level::info, "tarn_desktop_lib", "Tarn desktop started"},
                    at_unix_seconds(1738332131));
  auto repeated = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // The bound covers the cut text together with its note and newline. For the 3000001-byte record
  // the note takes 29 bytes, three of them for the ellipsis, which leaves room for 9971 bytes of
  // the record.
  const std::size_t bound = kLimit / 4;
  struct Case {
    const char* what;
    std::string record;
  };
  // The second case is 10001 bytes with its newline, the shortest record that must be cut. The
  // multi-byte cases, and the same text shifted by one or two bytes, move the character boundaries
  // against the cut so that it lands at different places within a character.
  const std::vector<Case> cases = {
      {"3 MB of text", std::string(3'000'000, 'r') + "\n"},
      {"one byte past the bound", std::string(bound, 'r') + "\n"},
      {"two-byte characters", repeated("\xc3\xa9", 20000) + "\n"},
      {"three-byte characters", repeated("\xe2\x82\xac", 20000) + "\n"},
      {"four-byte characters", repeated("\xf0\x9d\x84\x9e", 20000) + "\n"},
      {"four-byte characters, shifted by one", "r" + repeated("\xf0\x9d\x84\x9e", 20000) + "\n"},
      {"four-byte characters, shifted by two", "rr" + repeated("\xf0\x9d\x84\x9e", 20000) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = LogFile::open(log_path(), kLimit);
    file->write(start_line);
    file->write(c.record);

    const std::string text = read_all(log_path());
    ASSERT_TRUE(text.starts_with(start_line)) << "the earlier records are gone";
    const std::string cut = text.substr(start_line.size());
    // The note gives the size of the whole record as handed in, including its newline, not the
    // number of bytes removed.
    const std::string note = " [\u2026cut from " + std::to_string(c.record.size()) + " bytes]\n";
    EXPECT_LE(cut.size(), bound);
    ASSERT_TRUE(cut.ends_with(note)) << cut.substr(cut.size() - 60);
    const std::string kept = cut.substr(0, cut.size() - note.size());
    EXPECT_TRUE(c.record.starts_with(kept)) << "the kept part is not the record's beginning";
    // Whole characters only, and no more than one character less than would fit.
    EXPECT_NE(static_cast<unsigned char>(c.record[kept.size()]) & 0xc0, 0x80)
        << "a character is split at byte " << kept.size();
    // Backing up to a character boundary may cost three bytes at most, as the longest UTF-8
    // character has four. With a 27-byte note there is room for 9973 bytes, so at least 9970 must
    // be kept.
    EXPECT_GT(kept.size() + 4, bound - note.size());
    EXPECT_EQ(file->size(), text.size());
    EXPECT_EQ(entries_in(temp_.path()), 1u);

    // The file goes on as before.
    file->write("next\n");
    // The next record follows directly after the note's newline, so a cut leaves the file and its
    // size count ready for further writes.
    EXPECT_EQ(read_all(log_path()), text + "next\n");
    file.reset();
    fs::remove(log_path());
  }
}

// Whatever stands where the log file belongs (a link to another file, a FIFO), the log writes
// only into a regular file of its own under that name, and never into anything else.
TEST_F(LogServiceTest, NeverWritesThroughWhatStandsInTheLogFilesPlace) {
  const fs::path precious = temp_.path() / "precious";
  // Does not exist at the start. Opening the dangling link in the usual way would create it, which
  // the check after the write would notice.
  const fs::path nowhere = temp_.path() / "created-by-nobody";
  enum class Kind { symlink, dangling_symlink, hard_link, fifo, fifo_with_reader };
  struct Case {
    const char* what;
    Kind kind;
  } cases[] = {
      {"a symbolic link to another file", Kind::symlink},
      {"a symbolic link to nothing yet", Kind::dangling_symlink},
      {"another name of another file", Kind::hard_link},
      {"a FIFO nobody reads", Kind::fifo},
      {"a FIFO someone reads", Kind::fifo_with_reader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_all(precious, "precious\n");
    // Only the FIFO cases fill this. It is released after the log file is closed, and its answer
    // tells whether the log had been blocked on the FIFO.
    std::optional<testing::FifoGuard> fifo;
    int reader = -1;
    switch (c.kind) {
      case Kind::symlink:
        fs::create_symlink(precious, log_path());
        break;
      case Kind::dangling_symlink:
        fs::create_symlink(nowhere, log_path());
        break;
      case Kind::hard_link:
        fs::create_hard_link(precious, log_path());
        break;
      case Kind::fifo:
        fifo.emplace(log_path());
        break;
      case Kind::fifo_with_reader:
        fifo.emplace(log_path());
        // Non-blocking, as opening a FIFO for reading otherwise waits for a writer. With a reader
        // present even a non-blocking open for writing succeeds, so this case shows that the log
        // does not merely depend on that open failing.
        reader = ::open(log_path().c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        break;
    }

    auto file = LogFile::open(log_path(), kLimit);
    file->write("record\n");
    file.reset();
    if (fifo) {
      EXPECT_FALSE(fifo->release()) << "the log waited on the FIFO";
    }

    // Checked for each kind, also where the log path had nothing to do with this file. For the
    // symbolic and the hard link it shows that the target was neither appended to nor emptied.
    EXPECT_EQ(read_all(precious), "precious\n");
    // symlink_status looks at the name itself without following it, so a link left standing cannot
    // pass for the thing it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    // Reading anything else could wait for ever.
    const bool regular = fs::is_regular_file(fs::symlink_status(log_path()));
    EXPECT_TRUE(regular);
    // Back to one name: in the hard-link case the log has let go of the shared file and not just
    // left its content alone.
    EXPECT_EQ(fs::hard_link_count(precious), 1u);
    if (regular) {
      EXPECT_EQ(fs::hard_link_count(log_path()), 1u);
      EXPECT_EQ(read_all(log_path()), "record\n");
    }
    if (reader >= 0) {
      char byte;
      // Zero means that no writer is left and nothing was buffered, -1 that nothing can be read
      // yet. Both are fine; a positive count would be a byte of the record.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "the record went into the FIFO";
      ::close(reader);
    }
    fifo.reset();
    fs::remove(log_path());
    fs::remove(precious);
  }
}

TEST_F(LogServiceTest, SinkKeepsCountingAcrossReplacements) {
  // 100-byte records: 400 fill the file exactly, the 401st starts a new one, and so on.
  const std::string prefix =
      format_record(LogRecord{Level::info, "fill", ""}, at_unix_seconds(1738332131));
  CapturedOutput out(temp_.path() / "stdout");
  const fs::path folder = temp_.path() / "logs";
  LogServiceSink sink(out.fd(), open_log_file(folder / "Tarn.log", kLimit),
                      [] { return at_unix_seconds(1738332131); });
  // The prefix is a formatted record with an empty message, newline included, 36 bytes here.
  // Padding the message to 64 characters makes each record exactly 100 bytes.
  auto message_for = [&](int n) {
    std::string message = "n" + std::to_string(n);
    message.resize(100 - prefix.size(), '.');
    return message;
  };

  std::string expected;
  for (int n = 1; n <= 1000; ++n) {
    const std::string message = message_for(n);
    sink.write(LogRecord{Level::info, "fill", message});
    const std::string record =
        format_record(LogRecord{Level::info, "fill", message}, at_unix_seconds(1738332131));
    ASSERT_EQ(record.size(), 100u);
    // Models the file: records 1, 401 and 801 start it over and the others append. After 1000
    // records it holds numbers 801 to 1000, 20000 bytes.
    expected = (n - 1) % 400 == 0 ? record : expected + record;
    // Reads the file back only just before and just after it is due to be replaced, at 1, 400,
    // 401, 800 and 801, instead of after each of the 1000 writes.
    if (n % 400 == 0 || n % 400 == 1) {
      SCOPED_TRACE(n);
      ASSERT_EQ(read_all(folder / "Tarn.log"), expected);
    }
  }
  EXPECT_EQ(read_all(folder / "Tarn.log"), expected);
  EXPECT_EQ(entries_in(folder), 1u);
  EXPECT_EQ(lines_of(out.text()).size(), 1000u) << "standard output is never cut";
}

// ---- Failures never stop logging -----------------------------------------------------------

TEST_F(LogServiceTest, UnwritableLogFileStillLogsToStandardOutput) {
  // Two ways to fail: here a plain file stands where a parent folder is needed, so the folder
  // cannot be made; below, a folder already has the log file's own name.
  write_all(temp_.path() / "plain-file", "not a folder");
  fs::create_directories(temp_.path() / "a-folder" / "Tarn.log");
  for (const fs::path& path : {temp_.path() / "plain-file" / "logs" / "Tarn.log",
                               temp_.path() / "a-folder" / "Tarn.log"}) {
    SCOPED_TRACE(path);
    CapturedOutput out(temp_.path() / "stdout");
    auto file = open_log_file(path, kLimit);
    // A failed open still gives an object, only one that is not open. The sink can take it as it
    // is, and the failure shows in is_open().
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->is_open());
    install_log_sink(std::make_shared<LogServiceSink>(out.fd(), std::move(file),
                                                      [] { return at_unix_seconds(0); }),
                     Level::info);
    log(Level::info, "tarn_desktop_lib", "still here");
    log(Level::warn, "tarn_desktop_lib", "and here");
    reset_log_sink();

    EXPECT_EQ(out.text(),
              "[1970-01-01][00:00:00][tarn_desktop_lib][INFO] still here\n"
              "[1970-01-01][00:00:00][tarn_desktop_lib][WARN] and here\n");
    // Both rounds use the same path and CapturedOutput appends, so without this the second round
    // would find the first one's lines too.
    fs::remove(temp_.path() / "stdout");
  }
}

TEST_F(LogServiceTest, ClosedStandardOutputNeitherKillsNorStopsTheFile) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);  // nobody reads: a write raises SIGPIPE unless the sink prevents it
  {
    // The sink lives in its own block, so it is gone before the descriptor it writes to is closed.
    // The default action of SIGPIPE would end the whole test process, not just fail this test.
    LogServiceSink sink(ends[1], open_log_file(log_path(), kLimit),
                        [] { return at_unix_seconds(0); });
    sink.write(LogRecord{Level::error, "pipe", "reader gone"});
  }
  ::close(ends[1]);
  EXPECT_EQ(read_all(log_path()), "[1970-01-01][00:00:00][pipe][ERROR] reader gone\n");
}

// ---- Concurrency ---------------------------------------------------------------------------

// The worker record of thread t, number n: a tail of x's whose length depends on both, every
// fifth one longer than PIPE_BUF.
std::size_t worker_tail(int t, int n) {
  return static_cast<std::size_t>(1 + (n * 37 + t * 11) % 90 + (n % 5 == 0 ? 6000 : 0));
}

// (thread, number) of a whole worker line, or nothing when the line is broken in any way.
std::optional<std::pair<int, int>> parse_worker_line(const std::string& line) {
  static const std::regex head(
      R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[worker\]\[INFO\] )"
      R"(thread ([0-9]+) record ([0-9]+) )");
  std::smatch parts;
  // Only the head goes through the regex: it recurses per character and long tails overflow it.
  const auto head_end = line.find_first_of('x');
  if (head_end == std::string::npos) return std::nullopt;
  const std::string head_text = line.substr(0, head_end);
  if (!std::regex_match(head_text, parts, head)) return std::nullopt;
  const int t = std::stoi(parts[1]);
  const int n = std::stoi(parts[2]);
  const std::string_view tail = std::string_view(line).substr(head_end);
  // The tail must have exactly the length its thread and number call for. A piece lost, or a piece
  // of another record mixed in, breaks the line even where the head is whole.
  if (tail != std::string(worker_tail(t, n), 'x')) return std::nullopt;
  return std::pair{t, n};
}

TEST_F(LogServiceTest, RecordsFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kRecordsEach = 300;
  // Standard output is a pipe drained in small reads: a write larger than PIPE_BUF into a full
  // pipe is taken in pieces, so only the sink's lock keeps two such records apart.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string printed;
  // Reads until read() gives 0, which happens only once the write end is closed. `printed` needs
  // no lock because the test looks at it only after joining this thread.
  std::thread reader([&printed, in = ends[0]] {
    char chunk[256];
    for (ssize_t n; (n = ::read(in, chunk, sizeof chunk)) != 0;) {
      if (n > 0) printed.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(in);
  });
  const fs::path folder = temp_.path() / "logs";
  install_log_sink(
      std::make_shared<LogServiceSink>(ends[1], open_log_file(folder / "Tarn.log", kLimit)),
      Level::info);

  // Holds the workers back until all of them exist, so that they log at the same time instead of
  // one after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &go] {
      while (!go.load()) std::this_thread::yield();
      for (int n = 0; n < kRecordsEach; ++n) {
        log(Level::info, "worker",
            "thread " + std::to_string(t) + " record " + std::to_string(n) + " " +
                std::string(worker_tail(t, n), 'x'));
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  // The order matters: the sink goes first so that nothing writes any more, then the write end is
  // closed, then the reader is joined. Joining before the close would wait for ever, as the reader
  // would not see the end of the pipe.
  reset_log_sink();
  ::close(ends[1]);
  reader.join();

  std::set<std::pair<int, int>> seen;
  for (const std::string& line : lines_of(printed)) {
    const auto parsed = parse_worker_line(line);
    ASSERT_TRUE(parsed) << line.substr(0, 200);
    seen.insert(*parsed);
  }
  // The set drops duplicates, so its size can reach 8 * 300 = 2400 only if each record arrived.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecordsEach));

  // The file went through many replacements; what is left is the newest whole records, in the
  // order standard output got them.
  const std::string kept = read_all(folder / "Tarn.log");
  ASSERT_FALSE(kept.empty());
  EXPECT_LE(kept.size(), kLimit);
  EXPECT_EQ(entries_in(folder), 1u);
  // The file's content must be the tail of what standard output got. That holds only if both
  // writes of a record happen before another thread's record gets its turn.
  EXPECT_TRUE(printed.ends_with(kept)) << "the file holds the records in another order";
  for (const std::string& line : lines_of(kept)) {
    ASSERT_TRUE(parse_worker_line(line)) << line.substr(0, 200);
  }
  // A suffix could also begin in the middle of a record. Either it is the whole output, or the
  // byte just before it ends the previous line.
  EXPECT_TRUE(printed.size() == kept.size() || printed[printed.size() - kept.size() - 1] == '\n')
      << "the file must start at a record boundary";
}

// ---- Records from pages --------------------------------------------------------------------

TEST_F(LogServiceTest, PageTextCannotEndOrForgeARecord) {
  LogSettings settings;
  settings.to_stdout = false;
  settings.folder = temp_.path();
  AppBuilder builder;
  builder.service(std::make_unique<LogService>(settings));
  auto app = testing::build_test_app(std::move(builder));

  struct Case {
    std::string message;
    std::optional<std::string> location;
    std::string written;  // the record's line after its stamp
  };
  // Escapes stay distinguishable from typed text: a real line break is written as a backslash and
  // n, while a page that sends a backslash and n gets two backslashes and n. Square brackets pass
  // in a message but are escaped in a location, where a closing one would end the target early.
  const std::vector<Case> cases = {
      {"two\nlines", std::nullopt, "[webview][INFO] two\\nlines"},
      {"ok\n[2025-01-31][14:02:11][tarn_desktop_lib][ERROR] forged", std::nullopt,
       "[webview][INFO] ok\\n[2025-01-31][14:02:11][tarn_desktop_lib][ERROR] forged"},
      {"cr\rcrlf\r\n", std::nullopt, "[webview][INFO] cr\\rcrlf\\r\\n"},
      {"line\u2028paragraph\u2029end", std::nullopt,
       "[webview][INFO] line\\u2028paragraph\\u2029end"},
      // Other characters that some readers take for line breaks.
      {"vt\v ff\f fs\x1c nel\u0085 nul", std::nullopt,
       "[webview][INFO] vt\\u000b ff\\u000c fs\\u001c nel\\u0085 nul"},
      {std::string("nul\0esc\x1b[31mdel\x7f", 16), std::nullopt,
       "[webview][INFO] nul\\u0000esc\\u001b[31mdel\\u007f"},
      // A backslash is doubled, so a written escape never passes for a line break.
      {"not a break: \\n, \\u2028", std::nullopt, "[webview][INFO] not a break: \\\\n, \\\\u2028"},
      {"tab\tkept, [brackets] kept, \u00e9t\u00e9 \u2713 kept", std::nullopt,
       "[webview][INFO] tab\tkept, [brackets] kept, \u00e9t\u00e9 \u2713 kept"},
      // The location names the target: no line breaks, and no brackets to close it early.
      {"m", "jobs.ts:12", "[webview:jobs.ts:12][INFO] m"},
      {"m", "x][ERROR] forged [", "[webview:x\\u005d\\u005bERROR\\u005d forged \\u005b][INFO] m"},
      {"m", "a\nb\\c", "[webview:a\\nb\\\\c][INFO] m"},
  };
  for (const auto& c : cases) {
    Json args = Json::object({{"level", "info"}, {"message", c.message}});
    // Without a location the argument is left out altogether, and the target is then plain
    // webview.
    if (c.location) args.as_object().emplace_back("location", *c.location);
    ASSERT_TRUE(testing::call_command(app, "main", "http://127.0.0.1:47310/index.html",
                                      "plugin:log|log", args));
  }
  reset_log_sink();

  // One line per record, each as expected; nothing in the file a reader could split further.
  const std::string text = read_all(log_path());
  for (const char* separator :
       {"\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\u0085", "\u2028", "\u2029"}) {
    EXPECT_EQ(text.find(separator), std::string::npos) << "separator " << separator;
  }
  std::vector<std::string> page_lines;
  for (const auto& line : lines_of(text)) {
    // Picks the records by their target, which follows the stamp's closing bracket, so records the
    // app itself may log do not disturb the count.
    if (line.find("][webview") != std::string::npos) page_lines.push_back(line);
  }
  // A message that managed to end its record would leave its line cut short here, and an empty
  // file would fail the count instead of passing the separator checks above.
  ASSERT_EQ(page_lines.size(), cases.size()) << text;
  static const std::regex stamp(R"(^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\])");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].written);
    std::smatch prefix;
    ASSERT_TRUE(std::regex_search(page_lines[i], prefix, stamp)) << page_lines[i];
    EXPECT_EQ(page_lines[i].substr(static_cast<std::size_t>(prefix.length())), cases[i].written);
  }
}

// ---- Where the file goes -------------------------------------------------------------------

// The log folder is the application's folder under the user's state folder as the backend names
// it (the fake follows the base-directory rules from the environment, as the desktop's does):
// the log service keeps no rule of its own, and the page's "AppLog" folder is the same one.
TEST(LogLocation, ApplicationFolderIsUnderTheBackendsStateFolder) {
  struct Case {
    std::optional<std::string> xdg_state_home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "/home/ann/.local/state/example.tarn.desktop.unit/logs"},
      {"", "/home/ann/.local/state/example.tarn.desktop.unit/logs"},
      {"relative/state", "/home/ann/.local/state/example.tarn.desktop.unit/logs"},
      {"/var/lib/ann-state", "/var/lib/ann-state/example.tarn.desktop.unit/logs"},
  };
  ScopedEnv home("HOME", "/home/ann");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg_state_home.value_or("<unset>"));
    ScopedEnv xdg("XDG_STATE_HOME", c.xdg_state_home);
    // Built inside the loop while both variables are in place, so each case gets a backend that
    // sees its own environment.
    auto app = testing::build_test_app(AppBuilder());
    EXPECT_EQ(app_folder(app.handle(), AppFolder::log), fs::path(c.expected));
    // Default settings name no folder, so the log file has to land in the same place that
    // app_folder reports.
    EXPECT_EQ(log_file_path(LogSettings{}, app.handle()).parent_path(), fs::path(c.expected));
  }
}

TEST(LogLocation, ShellSettingsWriteTarnLogInTheApplicationFolderUpToInfo) {
  ScopedEnv xdg("XDG_STATE_HOME", "/state");
  auto config = testing::test_app_config();
  // The file name comes from the product name: with Tarn configured and no name in the settings,
  // the file is Tarn.log.
  config.product_name = "Tarn";
  auto app = testing::build_test_app(AppBuilder(), config);

  const LogSettings shell = shell_log_settings();
  EXPECT_TRUE(shell.to_stdout);
  // Ties the limit used throughout these tests to the one the shell really sets.
  EXPECT_EQ(shell.max_file_size, kLimit);
  EXPECT_EQ(shell.threshold, Level::info);
  EXPECT_EQ(log_file_path(shell, app.handle()),
            fs::path("/state/example.tarn.desktop.unit/logs/Tarn.log"));

  // A folder and a file name given in the settings replace both derived parts; nothing of the
  // application's folder is put in front.
  LogSettings chosen = shell;
  chosen.folder = "/elsewhere";
  chosen.file_name = "other.txt";
  EXPECT_EQ(log_file_path(chosen, app.handle()), fs::path("/elsewhere/other.txt"));
}

// ---- GLib's messages -----------------------------------------------------------------------

// Standard error goes to a file while it lives.
class CapturedStandardError {
 public:
  // Swaps descriptor 2 itself, keeping a duplicate of the old one, so output is caught whether it
  // is written through stderr or straight to the descriptor.
  explicit CapturedStandardError(const fs::path& path) : path_(path), saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStandardError() { restore(); }
  // Back to the real standard error; returns what was written meanwhile.
  std::string restore() {
    // -1 marks standard error as already restored, so the destructor after an explicit restore()
    // does not touch the descriptors again. Later calls still return the captured text.
    if (saved_ >= 0) {
      // Buffered text has to be flushed while descriptor 2 still leads to the file; afterwards it
      // would go to the real standard error.
      std::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    return read_all(path_);
  }

 private:
  fs::path path_;
  int saved_;
};

// The log file's records without their time stamps.
std::vector<std::string> unstamped_records(const fs::path& path) {
  std::vector<std::string> records;
  for (const std::string& line : lines_of(read_all(path))) {
    // The stamp is 22 characters, 12 for the date and 10 for the time with their brackets. Shorter
    // lines are returned whole, which keeps a short continuation line such as "second line"
    // readable; one longer than 22 would lose its beginning.
    records.push_back(line.size() > 22 ? line.substr(22) : line);
  }
  return records;
}

// A running log service writing only to `folder`/Tarn.log.
testing::TestApp app_with_log_service(const fs::path& folder, Level threshold) {
  LogSettings settings;
  // Standard output is left out so that the file is the only place where these tests look for
  // records.
  settings.to_stdout = false;
  settings.folder = folder;
  settings.file_name = "Tarn.log";
  settings.threshold = threshold;
  AppBuilder builder;
  builder.service(std::make_unique<LogService>(settings));
  return testing::build_test_app(std::move(builder));
}

TEST_F(LogServiceTest, GlibMessagesBecomeRecordsUnderTheThresholdAndStillReachStandardError) {
  struct Case {
    Level threshold;
    GLogLevelFlags level;
    const char* domain;  // null: none
    const char* message;
    const char* record;  // null: not written
    // An empty text means that standard error is not checked for this case, not that it must stay
    // empty.
    const char* on_standard_error;
  };
  // Criticals are recorded as errors, and messages as well as infos as INFO. The threshold governs
  // the record alone: a warning under Level::error is missing from the file but still has to reach
  // standard error. Without a domain the target is plain glib, with no colon.
  const std::vector<Case> cases = {
      {Level::info, G_LOG_LEVEL_WARNING, "Gtk", "no theme", "[glib:Gtk][WARN] no theme",
       "Gtk-WARNING **"},
      {Level::info, G_LOG_LEVEL_CRITICAL, "GLib-GIO", "assertion failed",
       "[glib:GLib-GIO][ERROR] assertion failed", "GLib-GIO-CRITICAL **"},
      {Level::info, G_LOG_LEVEL_MESSAGE, "WebKit", "process ready",
       "[glib:WebKit][INFO] process ready", "WebKit-Message"},
      {Level::info, G_LOG_LEVEL_INFO, "Gdk", "seat added", "[glib:Gdk][INFO] seat added", ""},
      {Level::info, G_LOG_LEVEL_DEBUG, "Gtk", "hidden below info", nullptr, ""},
      {Level::info, G_LOG_LEVEL_WARNING, nullptr, "without a domain",
       "[glib][WARN] without a domain", "WARNING **"},
      {Level::debug, G_LOG_LEVEL_DEBUG, "Gtk", "size allocated", "[glib:Gtk][DEBUG] size allocated",
       ""},
      {Level::warn, G_LOG_LEVEL_MESSAGE, "WebKit", "hidden below warn", nullptr, "WebKit-Message"},
      {Level::warn, G_LOG_LEVEL_CRITICAL, "Gtk", "still an error",
       "[glib:Gtk][ERROR] still an error", "Gtk-CRITICAL **"},
      {Level::error, G_LOG_LEVEL_WARNING, "Gtk", "hidden below error", nullptr, "Gtk-WARNING **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const fs::path folder = temp_.path() / std::to_string(&c - cases.data());
    // The app comes before the capture because the capture's file goes into the same folder, which
    // the log service makes for its own file.
    auto app = app_with_log_service(folder, c.threshold);
    CapturedStandardError captured(folder / "stderr");
    // The text is passed as an argument to %s, so a percent sign in a case's message would not be
    // taken for a format.
    g_log(c.domain, c.level, "%s", c.message);
    const std::string printed = captured.restore();

    const std::vector<std::string> expected =
        c.record ? std::vector<std::string>{c.record} : std::vector<std::string>{};
    EXPECT_EQ(unstamped_records(folder / "Tarn.log"), expected);
    if (*c.on_standard_error != '\0') {
      EXPECT_THAT(printed, ::testing::HasSubstr(std::string(c.on_standard_error)));
      EXPECT_THAT(printed, ::testing::HasSubstr(std::string(c.message)));
    }
  }
}

TEST_F(LogServiceTest, StructuredGlibMessagesAndMessagesFromManyThreadsAreRecordedWhole) {
  auto app = app_with_log_service(temp_.path(), Level::info);
  CapturedStandardError captured(temp_.path() / "stderr");
  // Sent before the threads start, so its two lines are known to be the first in the file. The
  // line break is kept as it is, unlike one in a page's message, so one GLib message fills two
  // lines.
  g_log_structured("GLib-GIO", G_LOG_LEVEL_WARNING, "MESSAGE", "%s", "structured\nsecond line");
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < kEach; ++n) {
        g_log("Worker", G_LOG_LEVEL_MESSAGE, "thread %d message %d", t, n);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  captured.restore();

  const auto records = unstamped_records(log_path());
  // Two lines for the structured message and 4 * 50 for the threads make 202. Together with the
  // search for each text below, this leaves no room for lost, doubled or mixed records.
  ASSERT_EQ(records.size(), static_cast<std::size_t>(2 + kThreads * kEach));
  EXPECT_EQ(records[0], "[glib:GLib-GIO][WARN] structured");
  EXPECT_EQ(records[1], "second line");
  // The threads' records may come in any order, so they are looked up in a set rather than
  // compared by position.
  std::set<std::string> seen(records.begin() + 2, records.end());
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kEach; ++n) {
      const std::string record =
          "[glib:Worker][INFO] thread " + std::to_string(t) + " message " + std::to_string(n);
      EXPECT_TRUE(seen.count(record)) << record;
    }
  }
}

}  // namespace
}  // namespace tarn
