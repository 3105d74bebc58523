// The single-instance service: the launch message's wire form, the private meeting folder, the
// primary and its second launches over a real socket in a temporary folder, and the service's
// decision (serve, hand off and exit, or run on its own).

#include "services/single_instance/single_instance.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_backend.hpp"
#include "framework/process.hpp"
#include "services/single_instance/launch_message.hpp"
#include "services/single_instance/single_instance_service.hpp"
#include "unit/log_capture.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Tests single-instance launching from the bytes up: the frame format, the checks on the meeting
// folder, claiming and handing off over real Unix sockets, and the service that turns the outcome
// into serving, exiting or running alone. Tests that create files work in their own temporary
// folder. Launches arrive on another thread, where Inbox or Calls stores them under a mutex, and
// the test thread waits on a condition variable for at most kPatience. Small helpers play the
// difficult peers: a lock holder that stays silent, a socket nobody serves, a client that sends
// broken bytes.
constexpr auto kPatience = 20s;  // how long a test waits for something that should happen

// ---- Helpers -------------------------------------------------------------------------------

std::string u32(std::uint32_t value) {
  // Most significant byte first, whatever the machine's own order: 258 becomes 00 00 01 02.
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}
std::string text(std::string_view bytes) {
  // The length goes in front, so the bytes may hold anything, NUL included: "bc" becomes 00 00 00
  // 02 followed by the two letters.
  return u32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes);
}
// A frame whose header announces the payload's real size.
std::string framed(const std::string& payload) {
  // The header counts the payload and not its own four bytes, so a frame is four bytes longer than
  // the number it announces.
  return u32(static_cast<std::uint32_t>(payload.size())) + payload;
}

// The default directory is for tests that look only at the arguments or the outcome.
LaunchMessage launch(std::vector<std::string> arguments, std::string directory = "/home/user") {
  return LaunchMessage{std::move(arguments), std::move(directory)};
}

// A fresh folder that is removed with everything in it when the object goes. Declare it before
// whatever uses the folder, so that it is destroyed after it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/tarn-si-XXXXXX";
    // mkdtemp replaces the six X's in place, which is why the pattern is a writable string and is
    // read back afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code does not report a failed removal by throwing, which would
    // end the process when it happened in a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Launches received by a primary, for a test to wait on.
class Inbox {
 public:
  // The returned function holds a plain pointer to this Inbox, so the Inbox has to outlive the
  // primary it is given to.
  LaunchReceiver receiver() {
    return [this](LaunchMessage message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
      // Kept beside the message so that a test can show on which thread the launch was delivered,
      // or that none came.
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  // Waits until at least `count` launches arrived (or the patience ran out) and returns them all.
  std::vector<LaunchMessage> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock, so a launch that came before the wait counts and a
    // spurious wake-up does not end it. When time runs out the shorter list is returned, and the
    // caller's comparison fails instead of hanging.
    changed_.wait_for(lock, kPatience, [&] { return messages_.size() >= count; });
    return messages_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LaunchMessage> messages_;
  std::vector<std::thread::id> threads_;
};

// Holds the folder's lock the way another running launch would (a separate open file
// description conflicts with flock even inside one process).
class LockHolder {
 public:
  explicit LockHolder(const fs::path& folder) {
    // Creates the lock file when it is missing, but not the folder: a test has to prepare that
    // first.
    fd_ = open(single_instance_lock_path(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a lock that is already taken an immediate failure; without it the test would
    // block here.
    if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("cannot lock");
  }
  ~LockHolder() { release(); }
  void release() {
    // Closing the only descriptor of this open file drops the flock. The file itself stays on
    // disk, and setting fd_ to -1 keeps the destructor from closing the number a second time.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies one byte less than the field holds; the structure starts zeroed, so the path stays
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A socket bound at `path`; listening when asked, never accepting.
int bound_socket(const fs::path& path, bool listening) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = address_of(path);
  // bind creates the socket file, and closing the descriptor later does not remove it. With
  // listen, the kernel completes connections into the backlog although nobody accepts them, which
  // is how a test gets a peer that connects and then says nothing.
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (listening && listen(fd, 16) != 0)) {
    throw std::runtime_error("cannot bind a test socket");
  }
  // The caller owns the descriptor and has to close it.
  return fd;
}

// Connects to `socket`, sends `bytes` (closing the sending side when asked) and returns what the
// primary answered until it closed the connection.
std::string raw_exchange(const fs::path& socket, const std::string& bytes, bool close_sending) {
  // The result tells the endings apart: an empty string means the primary closed without
  // answering, "<no connection>" that connecting failed, and a trailing "<still open>" that it
  // neither answered nor closed in time.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = address_of(socket);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "<no connection>";
  }
  // The primary may close before reading everything (an oversize header): ignore EPIPE.
  (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closes one direction only: the primary sees the end of the input while its answer can still be
  // read here. Left open, the client looks as if it might send more.
  if (close_sending) shutdown(fd, SHUT_WR);
  std::string answer;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    // Zero is the timeout and a negative value an error; both end the loop, so a primary that
    // keeps the connection open cannot hang the test.
    if (poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0) {
      answer += "<still open>";
      break;
    }
    char buffer[64];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;  // closed, or reset because it left our bytes unread
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return answer;
}

std::vector<testing::LogCapture::Line> warnings(const testing::LogCapture& capture) {
  std::vector<testing::LogCapture::Line> out;
  for (const auto& line : capture.lines()) {
    if (line.level == Level::warn) out.push_back(line);
  }
  return out;
}

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // A null value means "unset for this scope". The name is kept as a pointer, so it has to outlive
  // the object, as the string literals used here do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since the pointer getenv returned need not survive setenv. The
    // optional keeps "was not set" apart from "was set to nothing", and the destructor restores
    // whichever it was.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// ---- The wire form -------------------------------------------------------------------------

TEST(SingleInstanceMessage, KnownFrameHasTheDocumentedLayout) {
  const auto frame = encode_launch_message(launch({"a", "bc"}, "/"));
  // Written out by hand so that a matching mistake in encoder and decoder cannot pass. The payload
  // is 1 byte of version, 4 of count, 5 and 6 for the arguments and 5 for the directory: 21 in
  // all, so the header is 00 00 00 15 and the frame has 25 bytes.
  const std::string payload = std::string("\x01", 1) + u32(2) + text("a") + text("bc") + text("/");
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(*frame, framed(payload));
}

TEST(SingleInstanceMessage, RoundTripsLaunches) {
  // Arguments are bytes, not text: empty ones, a line feed and bytes that are not valid UTF-8 have
  // to come back unchanged, and so does a launch with no arguments and no directory.
  const std::vector<LaunchMessage> cases = {
      launch({"/usr/bin/tarn-desktop", "tarn://jobs/1"}, "/home/user/work"),
      launch({}, ""),
      launch({"/usr/bin/tarn-desktop", "", "--flag=", ""}, "/"),
      launch({"prog", "with space", "line\nfeed", "caf\xc3\xa9", "\xff\xfe\x01"}, "/tmp/d\xc3\xa9"),
      launch(std::vector<std::string>(2000, "x"), "/"),
      launch({"prog", std::string(60000, 'y')}, "/srv"),
  };
  for (const auto& message : cases) {
    SCOPED_TRACE(::testing::Message() << message.arguments.size() << " arguments");
    const auto frame = encode_launch_message(message);
    ASSERT_TRUE(frame.has_value());
    // A reader that has just the first four bytes must learn from them how long the whole frame
    // will be.
    EXPECT_EQ(launch_frame_size(frame->substr(0, 4)), frame->size());
    EXPECT_EQ(decode_launch_message(*frame), message);
  }
}

TEST(SingleInstanceMessage, RefusesMalformedFrames) {
  const std::string v1(1, '\x01');
  const std::string good_payload = v1 + u32(2) + text("prog") + text("tarn://x") + text("/home");
  const std::string good = framed(good_payload);
  // The cases below are changes to this frame or close relatives of it. If the starting point were
  // refused, their refusals would prove nothing.
  ASSERT_TRUE(decode_launch_message(good).has_value());

  // The explicit length keeps the NUL inside the string; built from the pointer alone, it would
  // end after "a".
  std::string with_nul_argument = v1 + u32(1) + text(std::string("a\0b", 3)) + text("/");
  std::string with_nul_directory = v1 + u32(1) + text("a") + text(std::string("/\0", 2));
  // Each length in this payload is true, so the size limit is the only reason left to refuse it.
  std::string oversize_payload =
      v1 + u32(1) + text(std::string(kMaxLaunchFrameSize, 'z')) + text("/");
  struct Case {
    const char* name;
    std::string frame;
  };
  // A wrong count shifts the meaning of the later fields. With a count of 1, "x" is read as the
  // working directory and "/home" is left over; with a count of 3, "/home" becomes an argument and
  // no directory remains. The sizes near four billion must be refused by comparing them with what
  // is there, not by trying to read that far.
  const Case cases[] = {
      {"empty", ""},
      {"a partial header", good.substr(0, 3)},
      {"a header alone", u32(0)},
      {"truncated by one byte", good.substr(0, good.size() - 1)},
      {"header announces more than follows", u32(good_payload.size() + 1) + good_payload},
      {"header announces less than follows", u32(good_payload.size() - 1) + good_payload},
      {"trailing bytes after the frame", good + "x"},
      {"trailing bytes inside the payload", framed(good_payload + "x")},
      {"version 0", framed(std::string(1, '\0') + good_payload.substr(1))},
      {"version 2", framed(std::string(1, '\x02') + good_payload.substr(1))},
      {"payload of the version alone", framed(v1)},
      {"count larger than the arguments",
       framed(v1 + u32(3) + text("prog") + text("x") + text("/home"))},
      {"count smaller than the arguments",
       framed(v1 + u32(1) + text("prog") + text("x") + text("/home"))},
      {"count of four billion", framed(v1 + u32(0xffffffff) + text("prog") + text("/"))},
      {"argument longer than the frame", framed(v1 + u32(1) + u32(100) + "prog" + text("/"))},
      {"argument size of four billion", framed(v1 + u32(1) + u32(0xffffffff) + "prog")},
      {"no working directory", framed(v1 + u32(1) + text("prog"))},
      {"working directory cut short", framed(v1 + u32(1) + text("prog") + u32(5) + "/ho")},
      {"NUL inside an argument", framed(with_nul_argument)},
      {"NUL inside the working directory", framed(with_nul_directory)},
      {"oversize but consistent", framed(oversize_payload)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_launch_message(c.frame), std::nullopt);
  }
}

TEST(SingleInstanceMessage, EncodingRefusesWhatCannotTravel) {
  // Program path and empty working directory take 4 + 1 + 4 + 4 + 4 bytes around the argument.
  const std::size_t room = kMaxLaunchFrameSize - 17;
  const auto fits = encode_launch_message(launch({std::string(room, 'a')}, ""));
  ASSERT_TRUE(fits.has_value());
  // The limit itself still fits, header included; the first case below adds a single byte and is
  // refused.
  EXPECT_EQ(fits->size(), kMaxLaunchFrameSize);

  struct Case {
    const char* name;
    LaunchMessage message;
  };
  // The length prefixes count towards the limit too: 20000 arguments of two letters hold 40000
  // characters but need 120000 bytes once each has its four-byte size.
  const Case cases[] = {
      {"one byte over the limit", launch({std::string(room + 1, 'a')}, "")},
      {"a working directory over the limit",
       launch({"prog"}, std::string(kMaxLaunchFrameSize, 'd'))},
      {"many small arguments", launch(std::vector<std::string>(20000, "ab"))},
      {"NUL inside an argument", launch({"prog", std::string("a\0b", 3)})},
      {"NUL inside the working directory", launch({"prog"}, std::string("/\0x", 3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_launch_message(c.message), std::nullopt);
  }
}

TEST(SingleInstanceMessage, HeaderAnnouncesTheFrameSizeWithinTheLimit) {
  // The answer includes the header, so an empty payload gives 4, and the largest payload allowed
  // is four bytes below the frame limit.
  EXPECT_EQ(launch_frame_size(u32(0)), 4u);
  EXPECT_EQ(launch_frame_size(u32(kMaxLaunchFrameSize - 4)), kMaxLaunchFrameSize);
  EXPECT_EQ(launch_frame_size(u32(kMaxLaunchFrameSize - 3)), std::nullopt);
  // Adding the header's 4 to this value in 32 bits would wrap round to 3 and look like a tiny
  // frame, so it must be refused.
  EXPECT_EQ(launch_frame_size(u32(0xffffffff)), std::nullopt);
}

// ---- This process's launch -----------------------------------------------------------------

TEST(SingleInstanceProcess, SplitsArgumentBlocks) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string block;
    Args arguments;
  };
  // Each NUL ends an argument: two in a row give an empty one, the last NUL does not start
  // another, and an end without a NUL still counts. The explicit lengths keep these NULs in the
  // strings.
  const Case cases[] = {
      {std::string("/bin/prog\0", 10), {"/bin/prog"}},
      {std::string("/bin/prog\0tarn://a\0--x\0", 23), {"/bin/prog", "tarn://a", "--x"}},
      {std::string("prog\0\0last\0", 11), {"prog", "", "last"}},
      {std::string("prog\0unterminated", 17), {"prog", "unterminated"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(split_argument_block(c.block), c.arguments);
  }
}

TEST(SingleInstanceProcess, ReportsThisProcessArgumentsAndDirectory) {
  const auto arguments = launch_arguments();
  ASSERT_FALSE(arguments.empty());
  // Tied to the name of the test binary: renaming that target means changing this line.
  EXPECT_EQ(fs::path(arguments[0]).filename(), "tarn_unit_tests");
  EXPECT_EQ(working_directory(), fs::current_path().string());
}

// ---- The meeting folder --------------------------------------------------------------------

TEST(SingleInstanceFolder, LivesInTheRuntimeFolderOrFallsBackToTmp) {
  // The user id is part of the name because /tmp is shared, so two users running the same
  // application get different folders.
  const std::string tmp = "/tmp/app.id-" + std::to_string(geteuid());
  struct Case {
    const char* runtime;  // nullptr: unset
    std::string folder;
  };
  // An empty or relative XDG_RUNTIME_DIR counts as unset. A relative one would make the meeting
  // place depend on each launch's working directory, and two launches could miss each other.
  const Case cases[] = {
      {"/run/user/1000", "/run/user/1000/app.id"},
      {"/run/user/1000/", "/run/user/1000/app.id"},
      {nullptr, tmp},
      {"", tmp},
      {"relative/dir", tmp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime ? c.runtime : "<unset>");
    ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
    const auto folder = single_instance_folder("app.id");
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->lexically_normal(), fs::path(c.folder));
  }
  // The identifier has to be a single folder name. "." and ".." would lead to the runtime folder
  // itself or its parent, and joining an absolute path such as "/abs" would replace the runtime
  // folder altogether.
  for (const char* bad : {"", ".", "..", "a/b", "/abs"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(single_instance_folder(bad), std::nullopt);
  }
}

TEST(SingleInstanceFolder, TrustsOnlyAPrivateFolderOfItsOwn) {
  // The function judges a filled-in stat structure and a given uid, so foreign owners and odd
  // modes are tested without real files or root.
  const uid_t me = 1000;
  struct Case {
    mode_t mode;
    uid_t owner;
    const char* reason;  // nullptr: trusted
  };
  // The mode has to be exactly 0700. Stricter is refused as well: 0500 lacks the owner's write
  // bit, and 01700 carries the sticky bit.
  const Case cases[] = {
      {S_IFDIR | 0700, me, nullptr},
      {S_IFDIR | 0755, me, "has mode 0755 instead of 0700"},
      {S_IFDIR | 0710, me, "has mode 0710 instead of 0700"},
      {S_IFDIR | 0701, me, "has mode 0701 instead of 0700"},
      {S_IFDIR | 0500, me, "has mode 0500 instead of 0700"},
      {S_IFDIR | 01700, me, "has mode 1700 instead of 0700"},
      {S_IFDIR | 0700, 1001, "is owned by uid 1001, not 1000"},
      {S_IFDIR | 0700, 0, "is owned by uid 0, not 1000"},
      {S_IFREG | 0700, me, "is not a folder"},
      {S_IFLNK | 0777, me, "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason ? c.reason : "trusted");
    struct stat info {};
    info.st_mode = c.mode;
    info.st_uid = c.owner;
    const auto reason = untrusted_folder_reason(info, me);
    if (c.reason) {
      EXPECT_EQ(reason, std::optional<std::string>(c.reason));
    } else {
      EXPECT_EQ(reason, std::nullopt);
    }
  }
}

TEST(SingleInstanceFolder, CreatesAMissingFolderPrivateWhateverTheUmask) {
  // The last mask is the hard one: mkdir with 0700 under a mask of 0700 would leave mode 0000, so
  // the mode passed to mkdir is not enough by itself. The other two take nothing away from 0700.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0700}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const auto folder = dir.path() / "app";
    const mode_t old = umask(mask);
    const auto prepared = prepare_private_folder(folder);
    // The mask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early.
    umask(old);
    ASSERT_TRUE(prepared) << prepared.error().message;
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // 07777 takes in the set-id and sticky bits, so an extra one of those would show as well.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // An existing private folder is taken as it is.
    EXPECT_TRUE(prepare_private_folder(folder));
  }
}

TEST(SingleInstanceFolder, RefusesAnUnsafeFolderAndLeavesItUntouched) {
  struct Case {
    const char* name;
    const char* folder;  // inside a fresh temporary folder
    void (*make)(const fs::path& folder, const fs::path& parent);
    const char* reason;
  };
  const Case cases[] = {
      {"group and others can enter", "app",
       [](const fs::path& f, const fs::path&) {
         // The chmod afterwards is needed because mkdir's mode is cut by the umask: under 077 a
         // requested 0755 would come out as 0700 and the case would test nothing.
         mkdir(f.c_str(), 0700);
         chmod(f.c_str(), 0755);
       },
       "has mode 0755"},
      {"group can write", "app",
       [](const fs::path& f, const fs::path&) {
         mkdir(f.c_str(), 0700);
         chmod(f.c_str(), 0770);
       },
       "has mode 0770"},
      {"a plain file", "app",
       [](const fs::path& f, const fs::path&) { close(open(f.c_str(), O_CREAT | O_WRONLY, 0700)); },
       "is not a folder"},
      {"a link to a private folder", "app",
       [](const fs::path& f, const fs::path& parent) {
         // The target is a private folder that would pass by itself, so the refusal has to come
         // from the link and not from where it leads.
         mkdir((parent / "real").c_str(), 0700);
         symlink((parent / "real").c_str(), f.c_str());
       },
       "is a symbolic link"},
      {"a missing parent", "missing/app", [](const fs::path&, const fs::path&) {}, "cannot create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto folder = dir.path() / c.folder;
    c.make(folder, dir.path());

    const auto prepared = prepare_private_folder(folder);
    ASSERT_FALSE(prepared);
    EXPECT_THAT(prepared.error().message, HasSubstr(c.reason));
    EXPECT_THAT(prepared.error().message, HasSubstr(folder.string()));

    // Neither served nor handed anything: no lock, no socket, wherever the folder leads.
    Inbox inbox;
    // Claiming is asked directly, without relying on the refusal above, so it has to refuse the
    // folder itself.
    const auto outcome = claim_single_instance(folder, launch({"prog"}), inbox.receiver());
    EXPECT_EQ(outcome.role, LaunchRole::unavailable);
    EXPECT_THAT(outcome.detail, HasSubstr(c.reason));
    EXPECT_FALSE(fs::exists(single_instance_lock_path(folder)));
    EXPECT_FALSE(fs::exists(single_instance_socket_path(folder)));
    // Matters for the link case: a lock file created through the link would appear in the target
    // folder.
    EXPECT_FALSE(fs::exists(dir.path() / "real" / "instance.lock"));
    EXPECT_FALSE(hand_off_launch(folder, launch({"prog"})));
  }
}

TEST(SingleInstanceFolder, RefusesAFolderOwnedByAnotherUser) {
  // Only root can give a folder to another uid, so elsewhere this is skipped. It is also why the
  // message checked below names uid 0 as the expected owner.
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  TempDir dir;
  const auto folder = dir.path() / "app";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), 4242, 4242), 0);
  const auto prepared = prepare_private_folder(folder);
  ASSERT_FALSE(prepared);
  EXPECT_THAT(prepared.error().message, HasSubstr("is owned by uid 4242, not 0"));
  Inbox inbox;
  EXPECT_EQ(claim_single_instance(folder, launch({"prog"}), inbox.receiver()).role,
            LaunchRole::unavailable);
  EXPECT_FALSE(fs::exists(single_instance_lock_path(folder)));
}

// ---- Primary and second launches -----------------------------------------------------------

class SingleInstanceHandOff : public ::testing::Test {
 protected:
  // The fixture does not create this folder. Claiming does, while tests that place a lock or a
  // socket in it first have to call prepare_private_folder.
  fs::path folder() const { return dir_.path() / "app"; }

  // Reports a wrong role but still returns, because ASSERT cannot be used in a function that
  // returns a value. Callers therefore check the pointer themselves. The returned object is what
  // keeps serving: the test has to hold on to it.
  std::unique_ptr<PrimaryInstance> become_primary(const SingleInstanceTimings& timings = {}) {
    auto outcome = claim_single_instance(folder(), launch({"primary"}), inbox.receiver(), timings);
    EXPECT_EQ(outcome.role, LaunchRole::primary) << outcome.detail;
    return std::move(outcome.primary);
  }

  Inbox inbox;

 private:
  TempDir dir_;
};

TEST_F(SingleInstanceHandOff, SecondLaunchDeliversArgumentsAndDirectoryExactlyOnce) {
  auto primary = become_primary();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->socket_path(), single_instance_socket_path(folder()));

  const auto second = launch({"/usr/bin/tarn-desktop", "tarn://jobs/7", "--x"}, "/home/u/dir");
  // Given to the launch that should hand off; anything arriving here would mean that it had begun
  // to serve.
  Inbox unused;
  const auto outcome = claim_single_instance(folder(), second, unused.receiver());
  EXPECT_EQ(outcome.role, LaunchRole::handed_off) << outcome.detail;
  EXPECT_EQ(outcome.primary, nullptr);

  // The client half on its own: a later launch is delivered after the first, and only once.
  const auto third = launch({"/usr/bin/tarn-desktop"}, "/");
  ASSERT_TRUE(hand_off_launch(folder(), third));

  // Comparing the whole list checks order and number together: a duplicate of the second launch
  // that came ahead of the third would show here.
  const auto received = inbox.wait_for(2);
  EXPECT_EQ(received, (std::vector<LaunchMessage>{second, third}));
  for (const auto& thread : inbox.threads()) EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_TRUE(unused.threads().empty());
}

TEST_F(SingleInstanceHandOff, BadClientsAreDroppedAndThePrimaryKeepsServing) {
  SingleInstanceTimings timings;
  // Short, because the last two clients below stay silent and each has to run into this timeout.
  timings.read_timeout = 200ms;
  auto primary = become_primary(timings);
  ASSERT_TRUE(primary);
  const auto socket = single_instance_socket_path(folder());

  const std::string good = *encode_launch_message(launch({"prog", "tarn://ok"}));
  struct Case {
    const char* name;
    std::string bytes;
    bool close_sending;
    const char* warning;
  };
  // Plain text is refused by its header: "hell" read as a big-endian number is 1751477356, far
  // beyond the limit. The cut-short frame closes its sending side, so the primary sees the end of
  // the data and calls it malformed; the last two stay open, so only the timeout can end them.
  const Case cases[] = {
      {"text instead of a frame", "hello, is anyone there?\n", true, "oversize"},
      {"oversize frame", u32(kMaxLaunchFrameSize) + std::string(kMaxLaunchFrameSize, 'a'), true,
       "oversize"},
      {"well-sized garbage", framed("\x07garbage"), true, "malformed"},
      {"count that lies", framed(std::string(1, '\x01') + u32(9) + text("a") + text("/")), true,
       "malformed"},
      {"frame cut short", good.substr(0, good.size() - 3), true, "malformed"},
      {"silent client", "", false, "not complete within 200 ms"},
      {"stalled after the header", good.substr(0, 6), false, "not complete within 200 ms"},
  };
  std::vector<LaunchMessage> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so the single warning expected below belongs to this client.
    testing::LogCapture capture(Level::warn);
    // Dropped: closed without an acknowledgement.
    EXPECT_EQ(raw_exchange(socket, c.bytes, c.close_sending), "");

    // A correct launch after each bad client shows that the primary still accepts connections. The
    // whole list is compared, so a launch wrongly made from the bad bytes would show too.
    const auto next = launch({"prog", std::string("after ") + c.name});
    ASSERT_TRUE(hand_off_launch(folder(), next));
    expected.push_back(next);
    EXPECT_EQ(inbox.wait_for(expected.size()), expected);

    const auto lines = warnings(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "single_instance");
    EXPECT_THAT(lines[0].message, HasSubstr(c.warning));
  }
}

TEST_F(SingleInstanceHandOff, TwentyLaunchesAtOnceMakeOnePrimaryAndDeliverEachOnce) {
  constexpr int kLaunches = 20;
  std::vector<LaunchMessage> launches;
  for (int i = 0; i < kLaunches; ++i) {
    launches.push_back(launch({"/usr/bin/tarn-desktop", "tarn://n/" + std::to_string(i)},
                              "/dir/" + std::to_string(i)));
  }
  // Sized up front: each thread writes only its own slot, so no lock is needed, and the vector
  // does not move while they run. It also keeps the winner's primary alive after the threads are
  // joined.
  std::vector<LaunchOutcome> outcomes(kLaunches);
  std::latch start(kLaunches);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLaunches; ++i) {
    threads.emplace_back([&, i] {
      // The last of the twenty to arrive releases them all, so that they compete for the lock
      // instead of running one after the other.
      start.arrive_and_wait();
      outcomes[i] = claim_single_instance(folder(), launches[i], inbox.receiver());
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<LaunchMessage> expected;
  int primaries = 0;
  for (int i = 0; i < kLaunches; ++i) {
    SCOPED_TRACE(i);
    if (outcomes[i].role == LaunchRole::primary) {
      ++primaries;
    } else {
      EXPECT_EQ(outcomes[i].role, LaunchRole::handed_off) << outcomes[i].detail;
      expected.push_back(launches[i]);
    }
  }
  ASSERT_EQ(primaries, 1);

  // Waits for the nineteen handed-off launches before the last one is sent; only then must that
  // one be at the end of the list.
  auto received = inbox.wait_for(kLaunches - 1);
  // One more launch, delivered after all the others: nothing arrived twice before it.
  const auto last = launch({"/usr/bin/tarn-desktop", "last"});
  ASSERT_TRUE(hand_off_launch(folder(), last));
  received = inbox.wait_for(kLaunches);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kLaunches));
  EXPECT_EQ(received.back(), last);
  received.pop_back();
  // Threads finish in no fixed order, so both lists are sorted before they are compared. The
  // number in each link makes the arguments unique, which leaves no ties.
  const auto order = [](const LaunchMessage& a, const LaunchMessage& b) {
    return a.arguments < b.arguments;
  };
  std::sort(received.begin(), received.end(), order);
  std::sort(expected.begin(), expected.end(), order);
  EXPECT_EQ(received, expected);
}

TEST_F(SingleInstanceHandOff, StaleSocketOfACrashedPrimaryIsRecovered) {
  ASSERT_TRUE(prepare_private_folder(folder()));
  // A crashed primary leaves its socket file and an unlocked lock file behind.
  close(bound_socket(single_instance_socket_path(folder()), true));
  close(open(single_instance_lock_path(folder()).c_str(), O_CREAT | O_WRONLY, 0600));
  // The socket's descriptor is closed but its file is still there. A new primary has to clear it
  // away, because bind fails on a path that already exists.
  ASSERT_TRUE(fs::is_socket(single_instance_socket_path(folder())));

  auto primary = become_primary();
  ASSERT_TRUE(primary);
  const auto second = launch({"prog", "tarn://after-crash"});
  ASSERT_TRUE(hand_off_launch(folder(), second));
  EXPECT_EQ(inbox.wait_for(1), std::vector<LaunchMessage>{second});
}

TEST_F(SingleInstanceHandOff, PrimaryGoneCleanlyLetsTheNextLaunchServe) {
  auto primary = become_primary();
  ASSERT_TRUE(primary);
  // Destroying the primary has to remove the socket file and give up the lock; the successor below
  // claims the same folder while this process is still running.
  primary.reset();
  EXPECT_FALSE(fs::exists(single_instance_socket_path(folder())));

  auto successor = become_primary();
  ASSERT_TRUE(successor);
  const auto second = launch({"prog", "tarn://next"});
  ASSERT_TRUE(hand_off_launch(folder(), second));
  EXPECT_EQ(inbox.wait_for(1), std::vector<LaunchMessage>{second});
}

TEST_F(SingleInstanceHandOff, LockHolderThatDoesNotAnswerMakesTheLaunchGiveUp) {
  struct Case {
    const char* name;
    int (*make)(const fs::path& socket);  // returns a descriptor to close afterwards, or -1
    const char* detail;
  };
  // Three ways to be silent. With no file or no listener, connecting fails and is tried until
  // connect_window has passed. With a listener the kernel accepts the connection, so it is the
  // wait for the acknowledgement that runs out, with another message.
  const Case cases[] = {
      {"no socket", [](const fs::path&) { return -1; }, "no running instance answered"},
      {"a socket nobody listens on", [](const fs::path& s) { return bound_socket(s, false); },
       "no running instance answered"},
      {"a listener that never acknowledges",
       [](const fs::path& s) { return bound_socket(s, true); }, "did not acknowledge"},
  };
  SingleInstanceTimings timings;
  timings.connect_window = 300ms;
  timings.ack_timeout = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(prepare_private_folder(folder()));
    // Belongs to one round of the loop, so the lock is free again when the next case takes it.
    LockHolder holder(folder());
    const int fd = c.make(single_instance_socket_path(folder()));

    const auto outcome =
        claim_single_instance(folder(), launch({"prog"}), inbox.receiver(), timings);
    EXPECT_EQ(outcome.role, LaunchRole::failed);
    EXPECT_EQ(outcome.primary, nullptr);
    EXPECT_THAT(outcome.detail, HasSubstr(c.detail));

    const auto direct = hand_off_launch(folder(), launch({"prog"}), timings);
    ASSERT_FALSE(direct);
    EXPECT_THAT(direct.error().message, HasSubstr(c.detail));

    if (fd >= 0) close(fd);
    // Closing the descriptor leaves the socket file behind, and the next case could not bind at
    // the same path. Where no socket was made this fails without effect.
    unlink(single_instance_socket_path(folder()).c_str());
  }
  EXPECT_TRUE(inbox.threads().empty());
}

TEST_F(SingleInstanceHandOff, LaunchWaitingOnASilentLockHolderSucceedsItWhenItLeaves) {
  ASSERT_TRUE(prepare_private_folder(folder()));
  auto holder = std::make_unique<LockHolder>(folder());
  SingleInstanceTimings timings;
  // Long enough that the launch is still trying when the holder leaves; a window shorter than the
  // sleep below could end in failure first.
  timings.connect_window = kPatience;

  std::latch trying(1);
  LaunchOutcome outcome;
  std::thread launcher([&] {
    trying.count_down();
    outcome = claim_single_instance(folder(), launch({"prog"}), inbox.receiver(), timings);
  });
  // Shows that the thread has started, not that it has tried the lock. The expected role is the
  // same either way, so the timing cannot make the test fail by chance.
  trying.wait();
  std::this_thread::sleep_for(100ms);  // most likely lets it find the lock held at least once
  holder.reset();                      // the silent holder exits: the waiting launch takes over
  // Joining comes before reading outcome, which the other thread writes without a lock.
  launcher.join();
  EXPECT_EQ(outcome.role, LaunchRole::primary) << outcome.detail;
}

TEST_F(SingleInstanceHandOff, LaunchTooLargeToHandOverFails) {
  // A running primary is needed here: the size matters only when the launch has to be sent to
  // somebody else.
  auto primary = become_primary();
  ASSERT_TRUE(primary);
  const auto huge = launch({"prog", std::string(kMaxLaunchFrameSize, 'a')});
  const auto outcome = claim_single_instance(folder(), huge, inbox.receiver());
  EXPECT_EQ(outcome.role, LaunchRole::failed);
  EXPECT_THAT(outcome.detail, HasSubstr("64 KiB"));
  EXPECT_FALSE(hand_off_launch(folder(), huge));
}

// ---- The service ---------------------------------------------------------------------------

// What a service's second-launch callback saw.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::vector<std::string>, std::string>> launches;
  std::vector<std::shared_ptr<AppCore>> cores;
  std::vector<std::thread::id> threads;

  // Captures this object by plain pointer, so Calls has to outlive the application whose service
  // holds the callback. The tests declare it before the application for that reason.
  SecondLaunchCallback callback() {
    return [this](const AppHandle& app, const std::vector<std::string>& args,
                  const std::string& directory) {
      std::lock_guard lock(mutex);
      launches.emplace_back(args, directory);
      cores.push_back(app.core());
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  // Returns false when the patience ran out; callers check it before they index the lists.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return launches.size() >= count; });
  }
};

// What a test leaves out stays an empty optional or an empty function in the options, so each test
// names just the parts it replaces.
SingleInstanceOptions options_for(std::optional<fs::path> folder,
                                  std::optional<LaunchMessage> launch = std::nullopt,
                                  std::function<void(int)> exit = {},
                                  SingleInstanceTimings timings = {}) {
  SingleInstanceOptions options;
  options.folder = std::move(folder);
  options.launch = std::move(launch);
  options.exit = std::move(exit);
  options.timings = timings;
  return options;
}

struct Exits {
  std::vector<int> codes;
  std::function<void(int)> hook() {
    // Records the code and returns, where a real exit would not. So start() goes on after its exit
    // call, and the tests also check what it returns then.
    return [this](int code) { codes.push_back(code); };
  }
};

TEST(SingleInstanceService, SecondLaunchIsHandedToThePrimaryAndExitsZero) {
  TempDir dir;
  const auto folder = dir.path() / "app";
  auto calls = std::make_shared<Calls>();
  AppBuilder builder;
  builder.service(std::make_unique<SingleInstanceService>(calls->callback(), options_for(folder)));
  auto app = testing::build_test_app(std::move(builder));
  auto* primary = app.handle().service<SingleInstanceService>();
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(primary->is_primary());

  Exits exits;
  const auto second = launch({"/usr/bin/tarn-desktop", "tarn://open/3"}, "/home/u");
  // Built and started by hand on the first application's handle: it shares the folder with the
  // running primary, and so acts as the second launch inside one process.
  SingleInstanceService later(
      [](const AppHandle&, const std::vector<std::string>&, const std::string&) {
        ADD_FAILURE() << "a second launch never serves";
      },
      options_for(folder, second, exits.hook()));
  const auto started = later.start(app.handle(), Json());
  EXPECT_FALSE(started);
  EXPECT_EQ(exits.codes, std::vector<int>{0});
  EXPECT_FALSE(later.is_primary());

  ASSERT_TRUE(calls->wait_for(1));
  // The primary is still serving on its own thread, which writes these lists, so they are read
  // under the same mutex.
  std::lock_guard lock(calls->mutex);
  EXPECT_EQ(calls->launches.size(), 1u);
  EXPECT_EQ(calls->launches[0].first, second.arguments);
  EXPECT_EQ(calls->launches[0].second, second.working_directory);
  EXPECT_EQ(calls->cores[0], app.handle().core());
  EXPECT_NE(calls->threads[0], std::this_thread::get_id());
}

TEST(SingleInstanceService, SilentPrimaryMakesTheLaunchExitOneWithAMessage) {
  TempDir dir;
  const auto folder = dir.path() / "app";
  ASSERT_TRUE(prepare_private_folder(folder));
  // Holds the lock without offering a socket, so a launch finds the place taken and nobody to talk
  // to.
  LockHolder holder(folder);
  auto app = testing::build_test_app(AppBuilder());

  Exits exits;
  SingleInstanceTimings timings;
  // The launch keeps trying for this long before it gives up, so a short window keeps the test
  // quick.
  timings.connect_window = 200ms;
  SingleInstanceService later({}, options_for(folder, launch({"prog"}), exits.hook(), timings));
  ::testing::internal::CaptureStderr();
  const auto started = later.start(app.handle(), Json());
  // Ends the capture before the checks, so that their own failure messages reach the real stderr.
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(started);
  EXPECT_EQ(exits.codes, std::vector<int>{1});
  EXPECT_FALSE(later.is_primary());
  EXPECT_THAT(stderr_text, HasSubstr("tarn-desktop: another instance is running"));
  EXPECT_THAT(stderr_text, HasSubstr(single_instance_socket_path(folder).string()));
}

TEST(SingleInstanceService, UnusableFolderLeavesTheLaunchRunningOnItsOwn) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<fs::path> folder;  // none: from the identifier
    std::string identifier;
    const char* warning;
  };
  // The first case names a folder that others can enter; the second gives none, so the folder has
  // to come from the identifier, and that is refused because it is a path.
  const Case cases[] = {
      {"a shared folder", dir.path() / "shared", "example.tarn.desktop.unit", "has mode 0755"},
      {"an identifier that is a path", std::nullopt, "../escape", "cannot name a folder"},
  };
  ASSERT_EQ(mkdir((dir.path() / "shared").c_str(), 0755), 0);
  // Sets the mode again because mkdir's is cut by the umask, and under a strict one the folder
  // would end up private.
  ASSERT_EQ(chmod((dir.path() / "shared").c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture(Level::trace);
    Exits exits;
    Calls calls;
    auto config = testing::test_config();
    config.identifier = c.identifier;
    AppBuilder builder;
    builder.service(std::make_unique<SingleInstanceService>(
        calls.callback(), options_for(c.folder, launch({"prog"}), exits.hook())));
    auto app = testing::build_test_app(std::move(builder), config);
    EXPECT_FALSE(app.handle().service<SingleInstanceService>()->is_primary());
    // A folder that cannot be used does not stop the application: it is built, no exit is asked
    // for, and one warning says that it runs alone.
    EXPECT_TRUE(exits.codes.empty());
    const auto lines = warnings(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "single_instance");
    EXPECT_THAT(lines[0].message, HasSubstr(c.warning));
    EXPECT_THAT(lines[0].message, HasSubstr("runs on its own"));
    EXPECT_FALSE(fs::exists(dir.path() / "shared" / "instance.lock"));
  }
}

TEST(SingleInstanceService, MeetsInTheRuntimeFolderNamedByTheIdentifier) {
  TempDir runtime;
  // Has to be set before the application is built, since the service works out its folder when it
  // starts.
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  AppBuilder builder;
  auto calls = std::make_shared<Calls>();
  // No options are given, so this checks the defaults: the folder comes from the runtime folder
  // and the configured identifier.
  builder.service(std::make_unique<SingleInstanceService>(calls->callback()));
  auto app = testing::build_test_app(std::move(builder));
  ASSERT_TRUE(app.handle().service<SingleInstanceService>()->is_primary());

  // Worked out separately from the configuration, so the socket has to be where another launch
  // with the same identifier would look for it.
  const auto folder = runtime.path() / app.handle().config().identifier;
  EXPECT_TRUE(fs::is_socket(single_instance_socket_path(folder)));
  ASSERT_TRUE(hand_off_launch(folder, launch({"prog", "tarn://here"}, "/w")));
  ASSERT_TRUE(calls->wait_for(1));
  std::lock_guard lock(calls->mutex);
  EXPECT_EQ(calls->launches[0].first, (std::vector<std::string>{"prog", "tarn://here"}));
}

}  // namespace
}  // namespace tarn
