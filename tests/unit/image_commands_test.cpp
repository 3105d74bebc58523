// What a page can make the framework read and hold through its image commands: regular files
// only, bounded in bytes, pixels and count, read without ever taking a command worker.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_backend.hpp"
#include "framework/app_core.hpp"
#include "framework/core_commands.hpp"
#include "support/temp_folder.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::build_test_app;
using testing::call_command;
using testing::TestApp;

// Every call in these tests gives this as the address of the page that sends it, together with the
// window label "main".
constexpr const char* kHome = "http://127.0.0.1:47310/index.html";
constexpr auto kPatience = std::chrono::seconds(30);  // only ever waited out when a test fails

// A FIFO nobody writes to. Reading one the plain way waits for a writer for ever; on the way out
// a writer comes by once, so that a faulty reader does not hang the whole test run.
class Fifo {
 public:
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed mkfifo
  // is recorded and the test carries on with a path that has no FIFO behind it.
  explicit Fifo(fs::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";
  }
  ~Fifo() {
    // A non-blocking open for writing fails at once when nobody has the FIFO open for reading, so
    // normally the loop body never runs. If a reader is stuck, the open succeeds, and closing it
    // gives that reader its end of file. The loop repeats until no reader is left. The FIFO must
    // still exist here, so the folder has to be declared before it.
    for (int fd; (fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, and
  // callers can have the file read as soon as this returns. A file already at the path is
  // replaced.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Makes a file of the given length without writing any data, so that even the 64 GiB one takes
// next to no disk space; it reads as zeros. A failed ASSERT returns from this helper but not from
// the test that called it.
void sparse_file(const fs::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

Json byte_array(const std::vector<std::uint8_t>& bytes) {
  Json::Array out;
  // Each byte becomes a JSON number from 0 to 255, the form in which a page passes image bytes:
  // {1, 2} gives [1,2].
  for (auto b : bytes) out.emplace_back(static_cast<int>(b));
  return Json(std::move(out));
}

// "HDR" + width + height: the fake decoder's stand-in for an image of any declared size.
std::vector<std::uint8_t> declared(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes = {'H', 'D', 'R'};
  for (std::uint32_t v : {width, height}) {
    // Most significant byte first, four bytes for each number: 8193 is 0x2001 and becomes 0, 0,
    // 32, 1. With the three letters the whole "image" is 11 bytes, whatever size it declares.
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return bytes;
}

// The fake decoder's small real image: three letters, width 2, height 1, then two pixels of four
// bytes each. The tests below rely on both the 2 x 1 size and the pixel values 1 to 8.
const std::vector<std::uint8_t> kTwoPixels = {'I', 'M', 'G', 2, 1, 1, 2, 3, 4, 5, 6, 7, 8};

// A page call in flight: sent as the backend would, answered whenever.
class Pending {
 public:
  // Sends the call and returns without waiting, so the test has to pump the backend before it can
  // expect an answer. The responder holds its own reference to the state: an answer may come after
  // this object is gone, or after a growing vector has moved it elsewhere.
  Pending(TestApp& app, const std::string& command, Json args) : state_(std::make_shared<State>()) {
    PageCall call{command, std::move(args), "main", kHome,
                  Responder([state = state_](Result<Json> r) {
                    std::lock_guard lock(state->mutex);
                    state->answer = std::move(r);
                  })};
    app.handle().core()->page_call(std::move(call));
  }
  bool answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->answer.has_value();
  }
  // Gives a copy of the answer and never waits. Before one has arrived it yields the error "<no
  // answer>", so an expectation that looks too early fails with a readable message instead of
  // reading an empty optional.
  Result<Json> answer() const {
    std::lock_guard lock(state_->mutex);
    return state_->answer.value_or(Error{"<no answer>"});
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<Result<Json>> answer;
  };
  // Shared with the responder; the mutex inside guards the answer, which may be written on another
  // thread than the one that polls it.
  std::shared_ptr<State> state_;
};

// Takes every worker of a pool until released (or destroyed).
class PoolBlocker {
 public:
  // Spawns as many tasks as the pool has workers. Each task keeps its worker until the release, so
  // no worker can run two of them, and once all have started none is free. Waiting on the
  // condition gives up the mutex, which lets the next task in to count itself.
  explicit PoolBlocker(ThreadPool& pool)
      : state_(std::make_shared<State>()), count_(pool.workers()) {
    for (unsigned i = 0; i < count_; ++i) {
      pool.spawn([state = state_] {
        std::unique_lock lock(state->mutex);
        ++state->started;
        state->changed.notify_all();
        // The time limit frees the worker even if no release ever comes, so a broken test ends
        // late instead of hanging.
        state->changed.wait_for(lock, kPatience, [&] { return state->released; });
      });
    }
  }
  // The tasks may still be waking up after this object is gone; they reach the mutex and the
  // condition through their own reference to the state.
  ~PoolBlocker() { release(); }
  // Spawning does not mean started, so a test has to see true here before it relies on the pool
  // being busy. False means that some worker did not take its task within the patience time.
  bool all_taken() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kPatience, [&] { return state_->started == count_; });
  }
  // May be called more than once: the flag stays set, and the destructor calls this again after an
  // explicit release.
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned started = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
  unsigned count_;
};

TEST(ImageFromPath, RefusesAnythingButASmallRegularFile) {
  TempFolder temp;
  const fs::path dir = temp.path();
  Fifo fifo(dir / "fifo");
  // Opening the link leads to a device that yields zeros without end, so the check has to look at
  // what the link points to. The error still names the link, as the page gave it.
  fs::create_symlink("/dev/zero", dir / "zero-link");
  // One byte over the bound, against "at-limit" exactly on it: together they pin down the
  // comparison, not just the order of magnitude.
  sparse_file(dir / "just-over", kMaxImageFileBytes + 1);
  // 64 << 30 is 68,719,476,736 bytes, a length that would be cut to 0 in 32 bits and then pass for
  // a small file.
  sparse_file(dir / "huge", std::uint64_t{64} << 30);
  sparse_file(dir / "at-limit", kMaxImageFileBytes);
  write_file(dir / "two.img", kTwoPixels);

  auto app = build_test_app(AppBuilder());
  // The error text tells which step refused the file. The file at the limit holds nothing but
  // zeros, so "unrecognised image format" shows that it got past the size check and was turned
  // down by the decoder.
  struct Case {
    fs::path path;
    std::string error;  // "" for an image
  } cases[] = {
      {"/dev/zero", "not a regular file: /dev/zero"},
      {fifo.path(), "not a regular file: " + fifo.path().string()},
      {dir, "not a regular file: " + dir.string()},
      {dir / "zero-link", "not a regular file: " + (dir / "zero-link").string()},
      {dir / "just-over", "image file too large"},
      {dir / "huge", "image file too large"},
      {dir / "missing", "cannot read " + (dir / "missing").string()},
      // At the bound the file is read and handed to the decoder.
      {dir / "at-limit", "unrecognised image format"},
      {dir / "two.img", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto rid = call_command(app, "main", kHome, "plugin:image|from_path",
                            Json::object({{"path", c.path.string()}}));
    if (!c.error.empty()) {
      ASSERT_FALSE(rid);
      EXPECT_EQ(rid.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(rid) << rid.error().message;
    // An accepted file gives a resource id. Asking for the size through that id shows that the
    // image was really decoded and stored, 2 x 1 as its header says.
    auto size =
        call_command(app, "main", kHome, "plugin:image|size", Json::object({{"rid", rid.value()}}));
    ASSERT_TRUE(size) << size.error().message;
    EXPECT_EQ(size.value(), Json::object({{"width", 2}, {"height", 1}}));
  }
}

TEST(ImageFromPath, ManyFifoCallsAtOnceAreAllAnsweredWithOtherCommands) {
  TempFolder temp;
  std::vector<std::unique_ptr<Fifo>> fifos;
  auto app = build_test_app(AppBuilder());
  std::vector<Pending> calls;
  for (int i = 0; i < 12; ++i) {
    // Held by pointer because a growing vector would otherwise copy the Fifo objects and destroy
    // the old ones, and the destructor's writer would then visit FIFOs whose calls are still in
    // flight.
    fifos.push_back(std::make_unique<Fifo>(temp.path() / ("fifo" + std::to_string(i))));
    calls.emplace_back(app, "plugin:image|from_path",
                       Json::object({{"path", fifos.back()->path().string()}}));
  }
  // Sent after the twelve FIFO calls, so it would stay unanswered if those had used up the command
  // workers.
  Pending version(app, "plugin:app|version", Json::object({}));
  ASSERT_TRUE(app.backend->pump_until(
      [&] {
        return version.answered() && std::all_of(calls.begin(), calls.end(),
                                                 [](const Pending& p) { return p.answered(); });
      },
      kPatience));
  EXPECT_EQ(version.answer().value(), Json("1.0.2"));
  // A FIFO and its call are added in the same turn of the loop above, so index i pairs each answer
  // with the path it must name.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_FALSE(calls[i].answer());
    EXPECT_EQ(calls[i].answer().error().message,
              "not a regular file: " + fifos[i]->path().string());
  }
}

TEST(ImageFromPath, FileWorkAndCommandWorkersNeverWaitForEachOther) {
  TempFolder temp;
  write_file(temp.path() / "two.img", kTwoPixels);
  const Json image_args = Json::object({{"path", (temp.path() / "two.img").string()}});
  auto app = build_test_app(AppBuilder());
  auto core = app.handle().core();

  {
    // Every file worker busy: a file read waits, other commands do not.
    PoolBlocker file_work(core->file_work);
    // Without this check the read below could find a file worker still free, and the expectation
    // that it stays unanswered would mean nothing.
    ASSERT_TRUE(file_work.all_taken());
    Pending read(app, "plugin:image|from_path", image_args);
    std::vector<Pending> others;
    for (int i = 0; i < 8; ++i) others.emplace_back(app, "plugin:app|version", Json::object({}));
    ASSERT_TRUE(app.backend->pump_until(
        [&] {
          return std::all_of(others.begin(), others.end(),
                             [](const Pending& p) { return p.answered(); });
        },
        kPatience));
    // The eight other calls were sent later and are answered by now, while the read still waits
    // for a file worker.
    EXPECT_FALSE(read.answered());
    // The read cannot finish before this, so the release has to come before the wait for its
    // answer.
    file_work.release();
    ASSERT_TRUE(app.backend->pump_until([&] { return read.answered(); }, kPatience));
    EXPECT_TRUE(read.answer()) << read.answer().error().message;
  }
  {
    // Every command worker busy: a file read is still answered.
    PoolBlocker runtime(core->runtime);
    ASSERT_TRUE(runtime.all_taken());
    Pending read(app, "plugin:image|from_path", image_args);
    ASSERT_TRUE(app.backend->pump_until([&] { return read.answered(); }, kPatience));
    EXPECT_TRUE(read.answer()) << read.answer().error().message;
  }
}

// The bound is on width times height. 8192 x 8192 is 67,108,864 pixels and passes; one more column
// adds 8192 pixels and fails. 65536 x 65536 is 2^32, which wraps to 0 in 32 bits and would look
// tiny. For "new", 8193 x 8192 with just four bytes of data is called too large, not mismatched,
// so the pixel bound is judged before the length of the data.
TEST(ImageCommands, DecodedImagesAreBoundedInPixels) {
  auto app = build_test_app(AppBuilder());
  struct Case {
    const char* what;
    const char* command;
    Json args;
    std::string error;  // "" when accepted
  } cases[] = {
      {"8192 x 8192 decoded", "plugin:image|from_bytes",
       Json::object({{"bytes", byte_array(declared(8192, 8192))}}), ""},
      {"8193 x 8192 decoded", "plugin:image|from_bytes",
       Json::object({{"bytes", byte_array(declared(8193, 8192))}}), "image too large"},
      {"65536 x 65536 decoded: the product overflows 32 bits", "plugin:image|from_bytes",
       Json::object({{"bytes", byte_array(declared(65536, 65536))}}), "image too large"},
      {"8193 x 8192 made from pixels", "plugin:image|new",
       Json::object({{"rgba", Json::array({0, 0, 0, 0})}, {"width", 8193}, {"height", 8192}}),
       "image too large"},
      {"a size beyond int", "plugin:image|new",
       Json::object({{"rgba", Json::array({0, 0, 0, 0})}, {"width", 1e12}, {"height", 1}}),
       "the pixels do not match the size"},
      {"a fractional size", "plugin:image|new",
       Json::object({{"rgba", Json::array({0, 0, 0, 0})}, {"width", 1.5}, {"height", 1}}),
       "the pixels do not match the size"},
      {"1 x 1 made from pixels", "plugin:image|new",
       Json::object({{"rgba", Json::array({0, 0, 0, 0})}, {"width", 1}, {"height", 1}}), ""},
  };
  // The cases share one app, so the accepted 8192 x 8192 image stays in its store and keeps
  // counting towards the memory budget while the later cases run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = call_command(app, "main", kHome, c.command, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(answer) << answer.error().message;
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, c.error);
    }
  }
}

TEST(ImageCommands, AnImageDeclaringTooManyPixelsIsRefusedBeforeItIsDecoded) {
  TempFolder temp;
  auto app = build_test_app(AppBuilder());
  // 50000 x 50000 is 2,500,000,000, too much for a signed 32-bit number. 23000 x 23000 is
  // 529,000,000 and fits even when multiplied by four bytes, so it must be refused by the bound
  // itself and not by some overflow. The 1-pixel-wide image shows that the product counts, not the
  // length of a side.
  struct Case {
    std::uint32_t width, height;
    bool through_file;
  } cases[] = {
      {50000, 50000, true},  {50000, 50000, false}, {23000, 23000, true},
      {23000, 23000, false}, {8193, 8192, false},   {1, kMaxImagePixels + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                 (c.through_file ? " from a file" : " from bytes"));
    const auto bytes = declared(c.width, c.height);
    // A placeholder, overwritten in both branches below.
    Result<Json> answer = Error{""};
    if (c.through_file) {
      const fs::path path = temp.path() / "declared.img";
      write_file(path, bytes);
      answer = call_command(app, "main", kHome, "plugin:image|from_path",
                            Json::object({{"path", path.string()}}));
    } else {
      answer = call_command(app, "main", kHome, "plugin:image|from_bytes",
                            Json::object({{"bytes", byte_array(bytes)}}));
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "image too large");
  }
  // Counted over the whole loop, from files and from bytes. The count of 1 after the accepted
  // image below shows that the counter does move, so this zero means something.
  EXPECT_EQ(app.backend->images_decoded, 0);

  // At the bound the image is decoded.
  auto largest = call_command(app, "main", kHome, "plugin:image|from_bytes",
                              Json::object({{"bytes", byte_array(declared(8192, 8192))}}));
  EXPECT_TRUE(largest) << largest.error().message;
  EXPECT_EQ(app.backend->images_decoded, 1);
}

TEST(ImageCommands, DecodingHoldsNeitherTheMainThreadNorTheCommandWorkers) {
  TempFolder temp;
  write_file(temp.path() / "two.img", kTwoPixels);
  auto app = build_test_app(AppBuilder());
  // What the decoding threads and the test share, all guarded by the mutex: how many decodings
  // have begun, whether they may go on, and whether any of them ran on the main thread.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int decoding = 0;
    bool open = false;
    bool on_main_thread = false;
  };
  // Shared because the backend keeps the hook below, which may still use the gate when this test's
  // own variables are gone.
  auto gate = std::make_shared<Gate>();
  app.backend->while_decoding = [gate, backend = app.backend] {
    std::unique_lock lock(gate->mutex);
    // Kept once true, so a later decoding on another thread cannot hide an earlier one on the main
    // thread.
    gate->on_main_thread = gate->on_main_thread || backend->is_main_thread();
    ++gate->decoding;
    gate->changed.notify_all();
    gate->changed.wait_for(lock, kPatience, [&] { return gate->open; });
  };
  auto open_gate = [gate] {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  };
  // However the test ends, no decoding is left waiting.
  struct OpenOnExit {
    // Declared after the app and so destroyed before it: when an ASSERT leaves the test early, the
    // gate opens first and the app is not torn down around a blocked decoding. Opening it a second
    // time changes nothing.
    std::function<void()> open;
    ~OpenOnExit() { open(); }
  } open_on_exit{open_gate};

  Pending from_bytes(app, "plugin:image|from_bytes",
                     Json::object({{"bytes", byte_array(kTwoPixels)}}));
  Pending from_path(app, "plugin:image|from_path",
                    Json::object({{"path", (temp.path() / "two.img").string()}}));
  {
    std::unique_lock lock(gate->mutex);
    // This thread waits here without pumping the backend, so both decodings have to begin without
    // any help from the main loop.
    ASSERT_TRUE(gate->changed.wait_for(lock, kPatience, [&] { return gate->decoding == 2; }));
  }
  // Both images are being decoded: commands of the workers and of the main thread still answer.
  std::vector<Pending> others;
  for (int i = 0; i < 6; ++i) others.emplace_back(app, "plugin:app|version", Json::object({}));
  Pending monitors(app, "plugin:window|available_monitors", Json::object({}));
  ASSERT_TRUE(app.backend->pump_until(
      [&] {
        return monitors.answered() && std::all_of(others.begin(), others.end(),
                                                  [](const Pending& p) { return p.answered(); });
      },
      kPatience));
  EXPECT_TRUE(monitors.answer()) << monitors.answer().error().message;
  // Both must still be pending: their decodings sit in the hook until the gate opens, which shows
  // that the answers above did not simply come after them.
  EXPECT_FALSE(from_bytes.answered());
  EXPECT_FALSE(from_path.answered());

  open_gate();
  {
    // The lock is confined to this block because the waking decodings need the same mutex to go
    // on; holding it during the pump below would keep the answers from coming.
    std::lock_guard lock(gate->mutex);
    EXPECT_FALSE(gate->on_main_thread);
  }
  ASSERT_TRUE(app.backend->pump_until([&] { return from_bytes.answered() && from_path.answered(); },
                                      kPatience));
  EXPECT_TRUE(from_bytes.answer()) << from_bytes.answer().error().message;
  EXPECT_TRUE(from_path.answer()) << from_path.answer().error().message;
}

TEST(ImageCommands, TheStoreHoldsABoundedNumberOfImages) {
  auto app = build_test_app(AppBuilder());
  // The smallest possible image, four bytes of memory, so that the store fills up by number and
  // not by memory.
  const Json one_pixel =
      Json::object({{"rgba", Json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
  std::vector<Json> rids;
  for (std::size_t i = 0; i < kMaxImages; ++i) {
    auto rid = call_command(app, "main", kHome, "plugin:image|new", one_pixel);
    ASSERT_TRUE(rid) << i << ": " << rid.error().message;
    rids.push_back(rid.value());
  }
  for (const char* command : {"plugin:image|new", "plugin:image|from_bytes"}) {
    SCOPED_TRACE(command);
    const Json args = std::string_view(command) == "plugin:image|new"
                          ? one_pixel
                          : Json::object({{"bytes", byte_array(kTwoPixels)}});
    auto refused = call_command(app, "main", kHome, command, args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "too many images");
  }
  // Closing one makes room for one.
  ASSERT_TRUE(call_command(app, "main", kHome, "plugin:resources|close",
                           Json::object({{"rid", rids.front()}})));
  // The freed place takes exactly one image, and the next call is refused again.
  EXPECT_TRUE(call_command(app, "main", kHome, "plugin:image|new", one_pixel));
  EXPECT_FALSE(call_command(app, "main", kHome, "plugin:image|new", one_pixel));
}

// The fake decoder's declared images cost their size in the budget without holding any pixels,
// so the memory bound can be reached cheaply.
Result<Json> decode_declared(TestApp& app, Size size) {
  return call_command(app, "main", kHome, "plugin:image|from_bytes",
                      Json::object({{"bytes", byte_array(declared(static_cast<std::uint32_t>(size.width),
                                                                  static_cast<std::uint32_t>(size.height)))}}));
}

// At four bytes a pixel the budget is 512 MiB. The largest image and two halves make 256 + 128 +
// 128 = 512 and fit exactly; a third half, or the largest beside three halves, would make 640.
// With two largest kept, even a single pixel's four bytes are too many.
TEST(ImageCommands, TheKeptImagesTogetherAreBoundedInMemory) {
  const Size largest{8192, 8192};  // 256 MiB
  const Size half{8192, 4096};     // 128 MiB
  struct Case {
    const char* what;
    std::vector<Size> kept;
    Size added;
    bool accepted;
  } cases[] = {
      {"the largest image alone", {}, largest, true},
      {"a second largest image fills the budget exactly", {largest}, largest, true},
      {"a pixel more than the budget", {largest, largest}, {1, 1}, false},
      {"halves up to the budget", {largest, half}, half, true},
      {"one half too many", {largest, half, half}, half, false},
      {"the largest beside three halves", {half, half, half}, largest, false},
  };
  // Ties the cases to the budget: if the constant changes, the build stops here, and the sums in
  // the table have to be worked out anew.
  static_assert(kImageMemoryBudget == 2 * std::uint64_t{8192} * 8192 * 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new app for each case, so that the budget starts empty and holds just the images listed as
    // kept.
    auto app = build_test_app(AppBuilder());
    for (const auto& size : c.kept) ASSERT_TRUE(decode_declared(app, size));
    const int decoded_before = app.backend->images_decoded;
    auto answer = decode_declared(app, c.added);
    if (c.accepted) {
      EXPECT_TRUE(answer) << answer.error().message;
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, "image memory limit reached");
      // Refused on the declared size: nothing was decoded.
      EXPECT_EQ(app.backend->images_decoded, decoded_before);
    }
  }
}

TEST(ImageCommands, ImageMemoryComesBackWhenAnImageIsClosedOrNotKept) {
  auto app = build_test_app(AppBuilder());
  const Size largest{8192, 8192};
  auto first = decode_declared(app, largest);
  auto second = decode_declared(app, largest);
  ASSERT_TRUE(first && second);
  // Pixels made by the page count too.
  const Json one_pixel =
      Json::object({{"rgba", Json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
  auto refused = call_command(app, "main", kHome, "plugin:image|new", one_pixel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "image memory limit reached");

  ASSERT_TRUE(call_command(app, "main", kHome, "plugin:resources|close",
                           Json::object({{"rid", first.value()}})));
  ASSERT_TRUE(call_command(app, "main", kHome, "plugin:image|new", one_pixel));
  // Closing the first image gave back 256 MiB, of which the one pixel took four bytes. The largest
  // image needs the full 256 MiB and so misses by those four.
  EXPECT_FALSE(decode_declared(app, largest)) << "the page's pixel still counts";

  // Images refused for their number give their memory back as well.
  std::vector<Json> small;
  // Starts at 2 because the store already holds the second large image and one pixel. When the
  // loop ends it holds kMaxImages.
  for (std::size_t i = 2; i < kMaxImages; ++i) {
    auto rid = call_command(app, "main", kHome, "plugin:image|new", one_pixel);
    ASSERT_TRUE(rid) << i << ": " << rid.error().message;
    small.push_back(rid.value());
  }
  for (int i = 0; i < 3; ++i) {
    // 64 MiB each, which the nearly 256 MiB still free could take, so the refusal is for the
    // number of images. Three tries would leave 192 MiB missing if the memory of a refused image
    // were not given back.
    auto full = decode_declared(app, {8192, 2048});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "too many images");
  }
  ASSERT_TRUE(call_command(app, "main", kHome, "plugin:resources|close",
                           Json::object({{"rid", second.value()}})));
  // With the large image closed above, this leaves three free places, so the two images below
  // cannot be refused for their number.
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(call_command(app, "main", kHome, "plugin:resources|close",
                             Json::object({{"rid", small[i]}})));
  }
  // All but the small images' few bytes is free again, or these two would not fit.
  EXPECT_TRUE(decode_declared(app, largest));
  // One row less than the largest, which leaves 8192 x 4 = 32,768 bytes of the budget for the
  // small images still kept. Had even one refused 64 MiB image stayed on the account, this one
  // would not fit.
  EXPECT_TRUE(decode_declared(app, {8192, 8191}));
}

TEST(ImageCommands, ThePixelsComeBackAsTheirNumbers) {
  auto app = build_test_app(AppBuilder());
  auto rid = call_command(app, "main", kHome, "plugin:image|from_bytes",
                          Json::object({{"bytes", byte_array(kTwoPixels)}}));
  ASSERT_TRUE(rid) << rid.error().message;
  auto pixels =
      call_command(app, "main", kHome, "plugin:image|rgba", Json::object({{"rid", rid.value()}}));
  ASSERT_TRUE(pixels) << pixels.error().message;
  EXPECT_EQ(pixels.value(), Json::array({1, 2, 3, 4, 5, 6, 7, 8}));
  // The text is checked as well as the value, because the page receives JSON: plain integers in
  // one flat array, four for each pixel, in the order they had in the image.
  EXPECT_EQ(pixels.value().dump(), "[1,2,3,4,5,6,7,8]");
}

}  // namespace
}  // namespace tarn
