/*
 * Exercises the framework's reading, writing and replacing helpers on real kernel objects: pipes,
 * a FIFO, device files, symbolic links and files under a size limit. The small types set up one
 * hostile condition for as long as they live, and the tests call a helper inside that scope, then
 * compare its result with the error or with what is left on disk. Signal handlers, the file-size
 * limit and the creation mask belong to the whole process, so these tests cannot run side by side
 * in threads of one process.
 */
#include "framework/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"
#include "unit/fifo_guard.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// Truncates what was there, which lets a loop reset a file between rounds. The stream is a
// temporary, so it is flushed and closed before the caller's next line.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as "", so only a comparison with non-empty text also shows
// that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists one level by name, dot files included, so a leftover file shows up whatever it is called.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The iterator's order is unspecified; sorting allows a comparison with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Drops the file type and keeps the permission, set-id and sticky bits, so a plain 0600 file
  // compares equal to 0600.
  return status.st_mode & 07777;
}

// A file-size limit for this process while it lives, with SIGXFSZ ignored, so that a write past it
// is cut short (or fails with EFBIG) as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // Comes before the limit is lowered: the default action of SIGXFSZ ends the process.
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_;
    // Only the soft limit moves. Lowering the hard one could not be undone without privileges.
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  // The limit goes back first, so no write can meet it with the old signal action in force.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  sighandler_t previous_handler_;
};

// SIGUSR1 sent again and again to the calling thread from another one while it lives; the handler
// is installed without SA_RESTART, so each one that lands during a blocking call interrupts it.
class Interruptions {
 public:
  Interruptions() {
    struct sigaction action {};
    // Captures nothing, as it must to become a plain function pointer; this is why the counter is
    // static.
    action.sa_handler = [](int) { landed_.fetch_add(1); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, &previous_);
    // The signals go to the thread that builds the object, so build it on the thread whose
    // blocking call is to be interrupted.
    target_ = ::pthread_self();
    sender_ = std::thread([this] {
      while (!stop_.load()) {
        ::pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // The sender is joined before the old action returns; a SIGUSR1 sent after that could meet the
  // default action, which ends the process.
  ~Interruptions() {
    stop_.store(true);
    sender_.join();
    ::sigaction(SIGUSR1, &previous_, nullptr);
  }
  static int landed() { return landed_.load(); }

 private:
  // Counts across all instances and is not reset by a new one, so a later instance adds to the
  // total of an earlier one.
  static inline std::atomic<int> landed_{0};
  struct sigaction previous_ {};
  pthread_t target_{};
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

// Both ends stay open until the object goes, so reading an empty pipe waits instead of reporting
// end of file.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int fds[2] = {-1, -1};
  int reader() const { return fds[0]; }
  int writer() const { return fds[1]; }
};

TEST(FileIo, ABlockingReadAndWriteGoOnThroughSignals) {
  // Reading: the data comes only after the reader has been interrupted many times.
  {
    Pipe pipe;
    // Held in an optional so that the signals can be stopped at a chosen point while the pipe
    // lives on.
    std::optional<Interruptions> interruptions(std::in_place);
    std::thread late_writer([&] {
      while (Interruptions::landed() < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(write_all(pipe.writer(), "late"), 4u);
    });
    char buffer[16];
    // An interrupted read returns -1 with EINTR here, so a result of 4 means the call was made
    // again. It also shows that the 16-byte buffer need not be filled before the call returns.
    const ssize_t got = read_retrying(pipe.reader(), buffer, sizeof buffer);
    late_writer.join();
    interruptions.reset();
    ASSERT_EQ(got, 4) << std::strerror(errno);
    EXPECT_EQ(std::string(buffer, 4), "late");
  }
  // Writing: far more than the pipe holds, drained slowly while the writer is interrupted.
  {
    Pipe pipe;
    // 4 << 20 is 4,194,304 bytes. At 8192 or fewer per read the reader needs at least 512 rounds
    // with a 200 microsecond pause each, over 100 ms in all, while a signal is sent about every
    // millisecond.
    const std::string data(4 << 20, 'x');
    std::string drained;
    std::thread slow_reader([&] {
      char buffer[8192];
      while (drained.size() < data.size()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const ssize_t got = read_retrying(pipe.reader(), buffer, sizeof buffer);
        if (got <= 0) break;
        drained.append(buffer, static_cast<std::size_t>(got));
      }
    });
    std::size_t written;
    {
      Interruptions interruptions;
      // A signal can end a blocked write after part of its bytes were taken, so the full count
      // requires going on from that point.
      written = write_all(pipe.writer(), data);
    }
    // The reader thread appends to the string without a lock; it may be looked at only after this
    // join.
    slow_reader.join();
    EXPECT_EQ(written, data.size()) << std::strerror(errno);
    EXPECT_EQ(drained.size(), data.size());
  }
  // The first block already waited for 20, so this asks for at least one more.
  EXPECT_GT(Interruptions::landed(), 20);
}

TEST(FileIo, AFailedWriteSaysHowFarItGotAndWhy) {
  TempFolder temp("tarn-file-io");
  const std::string data(10000, 'x');
  struct Case {
    const char* name;
    // A function, not a descriptor, so that each one is opened in its own round, with the size
    // limit in place.
    std::function<int()> open;  // the descriptor to write to
    std::size_t written;
    int error;
  } cases[] = {
      {"a full device", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, 0, ENOSPC},
      {"a file that reaches the size limit part of the way",
       [&] {
         // Of the 10000 bytes the first 4096 fit under the limit; the write after them gets EFBIG,
         // and the count returned is still 4096.
         return ::open((temp.path() / "limited").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
       },
       4096, EFBIG},
      {"a pipe whose reader has gone",
       [] {
         int fds[2];
         if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
         ::close(fds[0]);
         // With the reading end closed no byte is taken, and the write fails with EPIPE.
         return fds[1];
       },
       0, EPIPE},
  };
  // The default action of SIGPIPE would end the test run before the pipe case could see EPIPE.
  const auto previous_sigpipe = ::signal(SIGPIPE, SIG_IGN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSizeLimit limit(4096);
    const int fd = c.open();
    ASSERT_GE(fd, 0);
    // Cleared so that an error left by an earlier call cannot pass for the one expected.
    errno = 0;
    EXPECT_EQ(write_all(fd, data), c.written);
    EXPECT_EQ(errno, c.error);
    ::close(fd);
  }
  ::signal(SIGPIPE, previous_sigpipe);
}

TEST(FileIo, ReadsOnlyARegularFileWithinTheBound) {
  TempFolder temp("tarn-file-io");
  const fs::path dir = temp.path();
  write_file(dir / "ten", "0123456789");
  write_file(dir / "empty", "");
  fs::create_symlink(dir / "ten", dir / "link");
  fs::create_symlink("/dev/zero", dir / "zero-link");
  fs::create_directory(dir / "folder");
  // Nobody opens the other end, so a plain blocking open for reading would wait here.
  testing::FifoGuard fifo(dir / "fifo");

  struct Case {
    fs::path path;
    // The bound is inclusive: the ten bytes of "ten" pass at 10 and are too large at 9, and an
    // empty file passes at 0.
    std::uint64_t max_bytes;
    bool follow_links;
    std::optional<ReadFault> fault;  // none: read whole
    std::string bytes;
  } cases[] = {
      {dir / "ten", 10, true, std::nullopt, "0123456789"},
      {dir / "ten", 9, true, ReadFault::too_large, ""},
      {dir / "empty", 0, true, std::nullopt, ""},
      {dir / "missing", 10, true, ReadFault::missing, ""},
      {dir / "link", 10, true, std::nullopt, "0123456789"},
      {dir / "link", 10, false, ReadFault::cannot_open, ""},
      {dir / "zero-link", 10, true, ReadFault::not_regular, ""},
      {"/dev/zero", 10, true, ReadFault::not_regular, ""},
      {dir / "folder", 10, true, ReadFault::not_regular, ""},
      {dir / "fifo", 10, true, ReadFault::not_regular, ""},
      // Says it is empty and is not: read to its end, and refused once it passes the bound.
      {"/proc/self/cmdline", 4, true, ReadFault::too_large, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + (c.follow_links ? "" : " (links not followed)"));
    const auto read = read_regular_file(c.path, c.max_bytes, c.follow_links);
    EXPECT_EQ(read.failure.has_value(), c.fault.has_value());
    if (read.failure && c.fault) {
      EXPECT_EQ(read.failure->fault, *c.fault);
    }
    // A refused read must hand back no bytes at all, not the part read before the refusal.
    EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), c.bytes);
  }
  EXPECT_FALSE(fifo.release()) << "the read waited on the FIFO";

  // The same file under a bound it fits in: an empty result would mean that its reported size of
  // zero had been believed.
  const auto whole = read_regular_file("/proc/self/cmdline", 1 << 20);
  ASSERT_FALSE(whole.failure);
  EXPECT_FALSE(whole.bytes.empty());
}

TEST(FileIo, SmallFilesSayWhyTheyWereNotRead) {
  TempFolder temp("tarn-file-io");
  const fs::path dir = temp.path();
  write_file(dir / "small", "{}");
  // One byte past the largest size accepted.
  write_file(dir / "large", std::string(kMaxSmallFileSize + 1, ' '));
  fs::create_symlink(dir / "small", dir / "link");
  fs::create_directory(dir / "folder");

  struct Case {
    fs::path path;
    bool follow_links;
    std::string error;  // "" for what was read
    // A missing file is a success without text, which keeps it apart both from an empty file and
    // from one that could not be read.
    std::optional<std::string> text;
  } cases[] = {
      {dir / "small", true, "", "{}"},
      {dir / "missing", true, "", std::nullopt},
      {dir / "link", false, "cannot be opened: Too many levels of symbolic links", std::nullopt},
      {dir / "folder", true, "not a regular file", std::nullopt},
      {dir / "large", true, "larger than 1 MiB", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto read = read_small_file(c.path, c.follow_links);
    if (!c.error.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read.value(), c.text);
  }
}

TEST(FileIo, ReplacesAFileWholeWithTheModeAsked) {
  TempFolder temp("tarn-file-io");
  const fs::path file = temp.path() / "settings.json";
  // Longer than the new text, so overwriting in place without truncating would leave a tail.
  write_file(file, "old and longer");
  ::chmod(file.c_str(), 0644);
  // The creation mask changes nothing: the mode is the one asked for.
  const mode_t previous_mask = ::umask(0);
  // The file starts at 0644, neither of the modes asked for, so a mode carried over from the old
  // file fails; the second round must also widen 0600 to 0755.
  for (const mode_t mode : {mode_t{0600}, mode_t{0755}}) {
    SCOPED_TRACE(mode);
    const auto failed = replace_file(file, "new", {.mode = mode});
    EXPECT_FALSE(failed);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(mode_of(file), mode);
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{"settings.json"});
  }
  ::umask(previous_mask);

  const fs::path deep = temp.path() / "made" / "for" / "it" / "state.json";
  EXPECT_FALSE(replace_file(deep, "{}", {.make_folders = true}));
  EXPECT_EQ(read_file(deep), "{}");
  // The topmost and the lowest of the three new folders are checked, so the private mode is not
  // just given to the last one.
  EXPECT_EQ(mode_of(temp.path() / "made"), 0700u);
  EXPECT_EQ(mode_of(deep.parent_path()), 0700u);
}

TEST(FileIo, AFailedReplacementLeavesTheOldFileAndNoTemporaryOne) {
  TempFolder temp("tarn-file-io");
  const fs::path dir = temp.path();
  struct Case {
    const char* name;
    fs::path path;
    FileReplacement how;
    ReplaceStep step;
    int error;
    bool disk_fills = false;
  } cases[] = {
      {"the folder is missing",
       dir / "missing" / "file",
       {},
       ReplaceStep::create_temporary,
       ENOENT},
      {"a file stands where a folder would be made",
       dir / "kept" / "below" / "file",
       {.make_folders = true},
       ReplaceStep::make_folders,
       ENOTDIR},
      {"the disk fills part of the way", dir / "kept", {}, ReplaceStep::write, EFBIG, true},
      {"a folder stands in the file's place", dir / "folder", {}, ReplaceStep::rename, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round puts the same starting state back; creating a folder that already exists is not
    // an error.
    write_file(dir / "kept", "old");
    fs::create_directory(dir / "folder");
    write_file(dir / "folder" / "inside", "old");
    const std::string bytes(10000, 'n');
    std::optional<ReplaceFailure> failed;
    {
      // Empty except in the disk case, and gone before the checks. There 4096 of the 10000 bytes
      // fit, so a partly written file exists when the failure comes.
      std::optional<FileSizeLimit> limit;
      if (c.disk_fills) limit.emplace(4096);
      failed = replace_file(c.path, bytes, c.how);
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, c.step);
    EXPECT_EQ(failed->error, c.error) << std::strerror(failed->error);
    EXPECT_EQ(read_file(dir / "kept"), "old");
    EXPECT_EQ(read_file(dir / "folder" / "inside"), "old");
    // Catches a leftover under any name, and a "missing" folder made without being asked for.
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"folder", "kept"}));
    // Covers a temporary file placed outside the folder listed above.
    if (!failed->temporary.empty()) {
      EXPECT_FALSE(fs::exists(failed->temporary));
    }
  }
}

}  // namespace
}  // namespace tarn
