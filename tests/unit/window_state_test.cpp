// The window-state file and service: what is kept, what a damaged file does, where a window comes
// back, and when its state is written.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "fake/fake_backend.hpp"
#include "services/window_state/window_state_service.hpp"
#include "support/temp_folder.hpp"
#include "unit/fifo_guard.hpp"
#include "unit/log_capture.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::build_test_app;
using testing::call_command;
using testing::FakeBackend;
using testing::TestApp;

constexpr const char* kHome = "http://127.0.0.1:47310/index.html";

TEST(WindowStateFile, RoundTripsEveryWindow) {
  // The values run x, y, width, height, maximized, fullscreen, decorated, visible. Between them
  // the windows cover a negative coordinate, both settings of the four flags, the limits of the
  // accepted range and a label that JSON has to escape.
  const SavedWindows windows = {
      {"main", {-1200, 40, 1280, 820, true, false, true, false}},
      {"splashscreen", {0, 0, 420, 320, false, true, false, true}},
      {"label with \"quotes\"",
       {kMinCoordinate, kMaxExtent, 1, kMaxExtent, false, false, true, true}},
  };
  auto back = parse_window_state(format_window_state(windows));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back.value(), windows);
  // An object without windows is valid and gives an empty map, unlike the empty text refused in
  // the next test.
  EXPECT_EQ(parse_window_state("{}").value(), SavedWindows{});
}

TEST(WindowStateFile, RefusesDamagedContent) {
  // A valid file with one window. Most cases below break a single thing in it, so a refusal can be
  // put down to that change.
  const std::string good =
      R"({"main":{"x":10,"y":20,"width":800,"height":600,"maximized":false,"fullscreen":false,"decorated":true,"visible":true}})";
  // Swaps the first occurrence of `from` in a copy. `from` must occur in the good text: otherwise
  // find returns npos and replace throws.
  auto with = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The numbers probe different stages of checking. 9223372036854775808 is one more than a signed
  // 64-bit integer holds and -9223372036854775809 one less, so they must be refused before any
  // narrowing; 40000 is an ordinary integer but lies outside the accepted range; 800.5 is no
  // integer. The last case cuts off the closing brace to append a second "main".
  const std::string cases[] = {
      good.substr(0, good.size() / 2),  // truncated
      "",
      "[]",
      "null",
      R"({"main": 5})",
      with(R"("x":10)", R"("x":"10")"),
      with(R"("maximized":false)", R"("maximized":0)"),
      with(R"("width":800)", R"("width":800.5)"),
      with(R"("width":800)", R"("width":1e308)"),
      with(R"("width":800)", R"("width":9223372036854775808)"),
      with(R"("x":10)", R"("x":-9223372036854775809)"),
      with(R"("height":600)", R"("height":40000)"),
      with(R"("y":20)", R"("y":-40000)"),
      with(R"("width":800)", R"("width":0)"),
      with(R"("width":800)", R"("width":-800)"),
      with(R"("visible":true)", R"("visible":null)"),
      with(R"("x":10,)", ""),                              // a member missing
      good.substr(0, good.size() - 1) + R"(,"main":{}})",  // a label twice
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_window_state(text));
  }
}

TEST(WindowStateFile, BringsWindowsOffEveryMonitorBackOnScreen) {
  // A monitor is given as name, position, size in physical pixels and scale; no work area is named
  // here.
  const std::vector<Monitor> one = {Monitor{"a", {0, 0}, {1920, 1080}, 1}};
  const std::vector<Monitor> two = {Monitor{"a", {0, 0}, {1920, 1080}, 1},
                                    Monitor{"b", {-2560, -200}, {2560, 1440}, 1}};
  // At scale 2 this is 1920 x 1080 logical pixels. A window at x 1900 therefore shows only 20 of
  // them and is brought back, although 1900 would be well inside 3840.
  const std::vector<Monitor> hidpi = {Monitor{"a", {0, 0}, {3840, 2160}, 2}};
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    Bounds saved;
    // A window that is still reachable stays exactly where it was: at (1800, 1000) a corner of 120
    // x 80 shows, and that is enough, while a strip 20 wide is not. One that is brought back is
    // centred on the first monitor, (1920 - 1280) / 2 = 320 and (1080 - 820) / 2 = 130, and cut to
    // the monitor's size if larger. Without monitors there is nothing to judge by and the bounds
    // come back unchanged.
    Bounds placed;
  } cases[] = {
      {"on screen", one, {{100, 80}, {1280, 820}}, {{100, 80}, {1280, 820}}},
      {"mostly off, a corner reachable",
       one,
       {{1800, 1000}, {1280, 820}},
       {{1800, 1000}, {1280, 820}}},
      {"only a sliver on screen", one, {{1900, 100}, {1280, 820}}, {{320, 130}, {1280, 820}}},
      {"far right", one, {{5000, 100}, {1280, 820}}, {{320, 130}, {1280, 820}}},
      {"above the top", one, {{100, -900}, {1280, 820}}, {{320, 130}, {1280, 820}}},
      {"at the coordinate limits", one, {{-32768, 32767}, {32767, 32767}}, {{0, 0}, {1920, 1080}}},
      {"on a monitor left of the first", two, {{-2000, 0}, {800, 600}}, {{-2000, 0}, {800, 600}}},
      {"the first monitor's logical pixels",
       hidpi,
       {{1900, 100}, {800, 600}},
       {{560, 240}, {800, 600}}},
      {"no monitors known", {}, {{9000, 9000}, {800, 600}}, {{9000, 9000}, {800, 600}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(on_screen(c.saved, c.monitors), c.placed);
  }
}

// A kept geometry against the monitors of the next run: a scale factor that halved the screen, a
// monitor gone, panels that take a share. Every case lands wholly inside one work area, keeps its
// state flags, and moves no further than it must.
TEST(WindowStateFile, FitsAKeptWindowIntoTheWorkAreaOfItsMonitor) {
  // A top panel of 32 pixels.
  const Monitor laptop{"laptop", {0, 0}, {1920, 1080}, 1, {{0, 32}, {1920, 1048}}};
  // 3200 x 2000 pixels at scale 2 (GDK_SCALE=2): 1600 x 1000, less a dock of 40 at the bottom.
  const Monitor doubled{"doubled", {0, 0}, {3200, 2000}, 2, {{0, 0}, {1600, 960}}};
  // Right of the laptop; its window system names no work area: all of it is used.
  const Monitor external{"external", {1920, 0}, {2560, 1440}, 1, {}};
  // Left of the first monitor, at scale 2 in physical pixels as well.
  const Monitor left_hidpi{"left", {-3840, 0}, {3840, 2160}, 2, {{-1920, 0}, {1920, 1040}}};
  // Paired with the monitor to its left, this one covers x from 0 to 1920 in logical pixels and
  // the left one from -1920 to 0, so the two meet without a gap.
  const Monitor primary_hidpi{"primary", {0, 0}, {3840, 2160}, 2, {{0, 0}, {1920, 1080}}};
  // Without a work area the whole monitor counts, still divided by the scale: 3840 x 2160 becomes
  // 1920 x 1080.
  const Monitor unnamed_area{"unnamed", {0, 0}, {3840, 2160}, 2, {}};
  const std::vector<Monitor> one = {laptop};
  const std::vector<Monitor> scaled = {doubled};
  const std::vector<Monitor> side_by_side = {laptop, external};
  const std::vector<Monitor> hidpi_pair = {primary_hidpi, left_hidpi};

  const SavedWindow normal{100, 80, 1280, 820, false, false, true, true};
  // Changes the geometry only. The flags come from `normal`, so a kept window and its expected
  // result differ in nothing else.
  auto at = [&normal](int x, int y, int width, int height) {
    SavedWindow window = normal;
    window.x = x;
    window.y = y;
    window.width = width;
    window.height = height;
    return window;
  };
  // This and the two helpers below are applied to the kept and the expected window alike, which
  // shows that fitting leaves the flags as they were.
  auto maximized = [](SavedWindow window) {
    window.maximized = true;
    return window;
  };
  auto fullscreen = [](SavedWindow window) {
    window.fullscreen = true;
    return window;
  };
  auto hidden_and_bare = [](SavedWindow window) {
    window.visible = false;
    window.decorated = false;
    return window;
  };
  constexpr bool kX11 = true;
  constexpr bool kWayland = false;
  struct Case {
    const char* what;
    // The monitor showing the largest part of the window is the one it is fitted to. At x 1500 and
    // 1000 wide, 420 pixels lie on the laptop and 580 on the external one, so it moves right to
    // 1920; at x 1200 it is 720 against 280, and it moves left to 1920 - 1000 = 920.
    std::vector<Monitor> monitors;
    // When false, x and y pass through untouched and only the size is limited. Which monitor the
    // window will land on is unknown then, so the smallest width and height of all work areas
    // apply: 1920 and 1048 for the laptop and external pair.
    bool positions_windows;
    SavedWindow kept;
    // An overhanging window is pushed back just far enough: the right edge gives x 1920 - 1280 =
    // 640, the bottom gives y 32 + 1048 - 820 = 260. A window off every monitor is centred on the
    // full monitor rather than the work area, hence y (1080 - 820) / 2 = 130 and not 146.
    SavedWindow placed;
    // Counted while fitting but not part of the resulting size. With {10, 56} a window of 1280 x
    // 820 takes up 1290 x 876, so it ends at x 1920 - 1290 = 630 and y 1080 - 876 = 204. In a work
    // area of 1600 x 960 it leaves at most 1590 x 904.
    Size around{};  // what shows beyond the kept size
  } cases[] = {
      {"inside the work area: unchanged", one, kX11, normal, normal},
      {"larger than the screen after the scale doubled", scaled, kX11, at(0, 0, 1800, 1200),
       at(0, 0, 1600, 960)},
      {"larger than the work area, anywhere", one, kX11, at(200, 100, 2400, 1500),
       at(0, 32, 1920, 1048)},
      {"its title bar under the panel", one, kX11, at(100, 0, 1280, 820), at(100, 32, 1280, 820)},
      {"its buttons past the right edge", one, kX11, at(1000, 100, 1280, 820),
       at(640, 100, 1280, 820)},
      {"its bottom past the screen's", one, kX11, at(100, 600, 1280, 820), at(100, 260, 1280, 820)},
      {"left of the screen and above it", one, kX11, at(-500, -300, 1280, 820),
       at(0, 32, 1280, 820)},
      {"straddling two monitors, most on the right", side_by_side, kX11, at(1500, 100, 1000, 700),
       at(1920, 100, 1000, 700)},
      {"straddling two monitors, most on the left", side_by_side, kX11, at(1200, 100, 1000, 700),
       at(920, 100, 1000, 700)},
      {"over both monitors and larger than either", side_by_side, kX11, at(1000, 0, 3000, 1600),
       at(1920, 0, 2560, 1440)},
      {"off every monitor: centred on the first", one, kX11, at(5000, 100, 1280, 820),
       at(320, 130, 1280, 820)},
      {"off every monitor and larger than it", one, kX11, at(-9000, -9000, 2400, 1500),
       at(0, 32, 1920, 1048)},
      {"off both monitors: the first one", side_by_side, kX11, at(9000, 9000, 800, 600),
       at(560, 240, 800, 600)},
      {"at the coordinate limits", one, kX11,
       at(kMinCoordinate, kMaxExtent, kMaxExtent, kMaxExtent), at(0, 32, 1920, 1048)},
      {"on a scaled monitor left of the first", hidpi_pair, kX11, at(-1000, 500, 1200, 800),
       at(-1200, 240, 1200, 800)},
      {"a monitor without a work area: all of it",
       {unnamed_area},
       kX11,
       at(100, 100, 2000, 1200),
       at(0, 0, 1920, 1080)},
      {"maximized: the size it returns to is fitted", scaled, kX11, maximized(at(0, 0, 1800, 1200)),
       maximized(at(0, 0, 1600, 960))},
      {"full screen: the size it returns to is fitted", scaled, kX11,
       fullscreen(at(50, 50, 1800, 1200)), fullscreen(at(0, 0, 1600, 960))},
      {"hidden and undecorated, it stays so", one, kX11, hidden_and_bare(at(1000, 100, 1280, 820)),
       hidden_and_bare(at(640, 100, 1280, 820))},
      {"Wayland: larger than the screen, shrunk where it stands", scaled, kWayland,
       at(300, 200, 1800, 1200), at(300, 200, 1600, 960)},
      {"Wayland: within the smallest work area of all", side_by_side, kWayland,
       at(-50, 4000, 2400, 1300), at(-50, 4000, 1920, 1048)},
      {"Wayland: a window that fits anywhere is unchanged", side_by_side, kWayland,
       at(5000, 5000, 1280, 820), at(5000, 5000, 1280, 820)},
      {"Wayland, maximized", scaled, kWayland, maximized(at(0, 0, 1800, 1200)),
       maximized(at(0, 0, 1600, 960))},
      {"no monitors known", {}, kX11, at(9000, 9000, 2400, 1500), at(9000, 9000, 2400, 1500)},
      // A header bar of 46 pixels and a border of 5 the toolkit draws around the kept size.
      {"its header bar and border inside too",
       one,
       kX11,
       at(1000, 600, 1280, 820),
       at(630, 204, 1280, 820),
       {10, 56}},
      {"larger than the work area less its header bar",
       scaled,
       kX11,
       at(0, 0, 1800, 1200),
       at(0, 0, 1590, 904),
       {10, 56}},
      {"Wayland: the header bar counts as well",
       scaled,
       kWayland,
       at(300, 200, 1800, 1200),
       at(300, 200, 1590, 904),
       {10, 56}},
      {"nothing of a window that fits changes", one, kX11, normal, normal, {10, 56}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fit_to_work_area(c.kept, c.monitors, c.positions_windows, c.around), c.placed);
  }
}

// The folder a test's state file lives in. Tests declare it before the app, so it outlives the app
// and a write on the way out still finds it.
struct StateFolder {
  fs::path file() const { return folder / ".window-state.json"; }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the app is built.
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Must stay above `folder`: members are initialised in the order they are declared, and the
  // reference is taken from this one.
  TempFolder temp{"tarn-window-state"};
  const fs::path& folder = temp.path();
};

// Points the service at the test's own folder, so the state it reads and writes is the one the
// test prepares and inspects.
AppBuilder window_state_app(const StateFolder& state) {
  WindowStateSettings settings;
  settings.folder = state.folder;
  AppBuilder builder;
  builder.service(std::make_unique<WindowStateService>(settings));
  return builder;
}

// Waits for the writer: the file's content once `holds` is true of it.
SavedWindows wait_for_file(TestApp& app, const StateFolder& state,
                           const std::function<bool(const SavedWindows&)>& holds) {
  SavedWindows seen;
  app.backend->pump_until([&] {
    auto kept = read_window_state(state.file());
    // A missing or unreadable file just means another round. If the wait ends without success, the
    // caller gets the last content that could be read, or an empty map, and its own expectations
    // then fail.
    if (kept) seen = kept.value();
    return kept && holds(seen);
  });
  return seen;
}

TEST(WindowStateService, RestoresEachWindowAsItIsCreated) {
  StateFolder state;
  // Has to be written before the app is built, because the windows take their kept state while
  // they are being created.
  state.write(format_window_state({
      {"main", {300, 200, 1000, 700, true, false, true, true}},
      {"splashscreen", {5000, 5000, 420, 320, false, false, false, false}},
  }));
  auto app = build_test_app(window_state_app(state));
  const auto& main = app.backend->windows["main"];
  EXPECT_EQ(main.position.x, 300);
  EXPECT_EQ(main.position.y, 200);
  EXPECT_EQ(main.size.width, 1000);
  EXPECT_EQ(main.size.height, 700);
  EXPECT_TRUE(main.maximized);
  // The kept position replaces the configured request to centre the window.
  EXPECT_FALSE(main.spec.center);
  // Kept as shown, but shown only by the handover.
  EXPECT_FALSE(main.visible);
  const auto& splash = app.backend->windows["splashscreen"];
  // The kept (5000, 5000) is off the screen of 1920 x 1080, so the window is centred: x 750, y
  // 380.
  EXPECT_EQ(splash.position.x, (1920 - 420) / 2);
  EXPECT_EQ(splash.position.y, (1080 - 320) / 2);
  // Kept as hidden, yet shown: creation does not apply the kept visibility, in this direction or
  // the other.
  EXPECT_TRUE(splash.visible);
}

// The file keeps what the window was; the screen it comes back to may have shrunk since (a scale
// factor doubled, a monitor gone). Both ways back fit it: creation and the page's restore_state.
TEST(WindowStateService, AWindowLargerThanTheScreenNowComesBackInsideItsWorkArea) {
  StateFolder state;
  state.write(format_window_state({{"main", {200, 100, 1800, 1200, true, false, true, true}}}));
  auto app = build_test_app(window_state_app(state), [](FakeBackend& backend) {
    backend.monitor_list = {Monitor{"doubled", {0, 0}, {3200, 2000}, 2, {{0, 0}, {1600, 960}}}};
  });
  auto& main = app.backend->windows["main"];
  // The spec is what the window was created with, so the fitting has to come before creation
  // rather than as a later move. Both 1800 x 1200 and the offset give way to the work area of 1600
  // x 960.
  EXPECT_EQ(main.spec.x, 0);
  EXPECT_EQ(main.spec.y, 0);
  EXPECT_EQ(main.spec.width, 1600);
  EXPECT_EQ(main.spec.height, 960);
  EXPECT_TRUE(main.maximized);

  // Disturbs what creation restored, so that the checks below can pass only if the command itself
  // fits and applies the state again.
  main.position = {10, 20};
  main.size = {900, 600};
  main.maximized = false;
  ASSERT_TRUE(call_command(app, "main", kHome, "plugin:window-state|restore_state",
                           Json::object({{"label", "main"}, {"flags", 63}})));
  EXPECT_EQ(main.position.x, 0);
  EXPECT_EQ(main.position.y, 0);
  EXPECT_EQ(main.size.width, 1600);
  EXPECT_EQ(main.size.height, 960);
  EXPECT_TRUE(main.maximized);
}

TEST(WindowStateService, ADamagedFileIsIgnoredWithOneWarningAndReplaced) {
  for (const std::string& text : {std::string("{\"main\": {\"x\": 1"), std::string("\x89PNG\r\n"),
                                  std::string(R"({"main": {"x": "left"}})")}) {
    SCOPED_TRACE(text);
    StateFolder state;
    state.write(text);
    // Set up before the app, since the warning is logged during start-up.
    testing::LogCapture logs(Level::info);
    auto app = build_test_app(window_state_app(state));
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::warn);
    // Only the start is compared; what follows is the reason, which differs from text to text.
    EXPECT_EQ(lines[0].message.rfind("window state ignored: " + state.file().string() + ": ", 0),
              0u);
    // The configured width and centring show that nothing of the damaged file was applied.
    EXPECT_EQ(app.backend->windows["main"].size.width, 1280);
    EXPECT_TRUE(app.backend->windows["main"].spec.center);

    // Quitting writes the current windows over the damaged text, so the next start finds a file it
    // can parse.
    app.backend->raise_exit();
    auto kept = parse_window_state(state.read());
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept.value().count("main"), 1u);
  }
}

TEST(WindowStateService, AnUnreadableFileIsIgnoredToo) {
  StateFolder state;
  fs::create_directory(state.file());  // a folder where the file should be
  testing::LogCapture logs(Level::info);
  auto app = build_test_app(window_state_app(state));
  // One warning and the configured size, the same outcome as for damaged text.
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].level, Level::warn);
  EXPECT_EQ(app.backend->windows["main"].size.width, 1280);
}

// Nothing but a regular file is read, and finding that out never waits: a FIFO in the file's
// place once kept start-up waiting for a writer for ever.
TEST(WindowStateService, WhatIsNotARegularFileIsIgnoredAtOnceAndReplaced) {
  enum class Kind { fifo, device, folder };
  struct Case {
    const char* what;
    Kind kind;
  } cases[] = {
      {"a FIFO nobody writes to", Kind::fifo},
      {"a link to an endless device", Kind::device},
      {"a folder", Kind::folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateFolder state;
    // Holds a guard only in the FIFO case. It is made before the app, so the FIFO is already in
    // place when start-up looks at the path.
    std::optional<testing::FifoGuard> fifo;
    switch (c.kind) {
      case Kind::fifo:
        // Opening a FIFO for reading normally blocks until somebody opens it for writing, and here
        // nobody does.
        fifo.emplace(state.file());
        break;
      case Kind::device:
        // The link leads to a device whose data never ends, so reading up to the end of the file
        // would not finish.
        fs::create_symlink("/dev/zero", state.file());
        break;
      case Kind::folder:
        fs::create_directory(state.file());
        break;
    }
    testing::LogCapture logs(Level::info);
    auto app = build_test_app(window_state_app(state));
    if (fifo) {
      // A true result means that a reader had to be let go, so start-up had opened the FIFO and
      // was stuck on it.
      EXPECT_FALSE(fifo->release()) << "start-up waited on the FIFO";
    }

    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::warn);
    // Compared in full: the reason is the file's type, so the content was never parsed.
    EXPECT_EQ(lines[0].message,
              "window state ignored: " + state.file().string() + ": not a regular file");
    EXPECT_EQ(app.backend->windows["main"].size.width, 1280);
    EXPECT_TRUE(app.backend->windows["main"].spec.center);

    // Quitting must put a new file in place of the FIFO or the link. The check below uses
    // symlink_status, which does not follow links, so writing through the link to the device would
    // not pass.
    app.backend->raise_exit();
    if (c.kind == Kind::folder) continue;  // a folder is not replaced by a file
    // Reading anything else could wait for ever.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(state.file())));
    auto kept = parse_window_state(state.read());
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept.value().count("main"), 1u);
  }
}

TEST(WindowStateService, SavesAWindowOnceItSettles) {
  StateFolder state;
  auto app = build_test_app(window_state_app(state));
  // Shown first, because the geometry of a hidden window is not taken.
  ASSERT_TRUE(app.handle().get_window("main")->show());
  auto& main = app.backend->windows["main"];
  main.position = {40, 60};
  main.size = {1100, 700};
  // Setting the fake window's fields raises nothing by itself; these events are what tells the
  // service that something changed.
  app.backend->raise_window_event("main", WindowEvent::Kind::moved);
  app.backend->raise_window_event("main", WindowEvent::Kind::resized);
  app.backend->pump();
  EXPECT_FALSE(fs::exists(state.file()));  // still moving, as far as anyone knows
  // Lets the delayed save run. The two events above only scheduled it, which is why no file
  // existed after the plain pump.
  app.backend->run_delayed();
  auto kept = wait_for_file(app, state, [](const SavedWindows& w) { return w.count("main"); });
  EXPECT_EQ(kept["main"], (SavedWindow{40, 60, 1100, 700, false, false, true, true}));

  // Maximized, it keeps the size and position it comes back to.
  main.maximized = true;
  // The geometry of the maximized window fills the screen. If it were saved, the window would have
  // no smaller size to return to, so the file must still say (40, 60) and 1100 x 700.
  main.position = {0, 0};
  main.size = {1920, 1080};
  app.backend->raise_window_event("main", WindowEvent::Kind::resized);
  app.backend->run_delayed();
  // Waits for the flag and not just for "main", which the file already holds from the first save;
  // the older content would satisfy that at once.
  kept = wait_for_file(app, state, [](const SavedWindows& w) { return w.at("main").maximized; });
  EXPECT_EQ(kept["main"], (SavedWindow{40, 60, 1100, 700, true, false, true, true}));
}

TEST(WindowStateService, SavesAtOnceWhenAWindowHidesAndWhenTheApplicationQuits) {
  StateFolder state;
  auto app = build_test_app(window_state_app(state));
  ASSERT_TRUE(app.handle().get_window("main")->show());
  auto& main = app.backend->windows["main"];
  // No event follows this move, so a kept x of 70 can only have been read when the window was
  // hidden.
  main.position = {70, 90};
  ASSERT_TRUE(app.handle().get_window("main")->hide());
  // No run_delayed before this wait: hiding does not go through the settling delay.
  auto kept = wait_for_file(app, state, [](const SavedWindows& w) { return w.count("main"); });
  EXPECT_FALSE(kept["main"].visible);
  // A hidden window is not where the user left it: its geometry is not taken.
  EXPECT_EQ(kept["main"].x, 70);

  ASSERT_TRUE(app.handle().get_window("main")->show());
  main.position = {500, 400};
  main.size = {1000, 650};
  app.backend->raise_exit();  // no event since the move: only quitting saves it
  // Read directly without waiting, so the write must be complete by the time raise_exit returns.
  kept = parse_window_state(state.read()).value();
  EXPECT_EQ(kept["main"], (SavedWindow{500, 400, 1000, 650, false, false, true, true}));
  // Quitting saves the splash screen too, though the test never touched it.
  EXPECT_EQ(kept.count("splashscreen"), 1u);
}

TEST(WindowStateService, PageCommandsSaveRestoreAndName) {
  StateFolder state;
  state.write(format_window_state({{"main", {300, 200, 1000, 700, false, false, true, true}}}));
  auto app = build_test_app(window_state_app(state));
  auto call = [&app](const std::string& command, Json args) {
    return call_command(app, "main", kHome, "plugin:window-state|" + command, std::move(args));
  };
  // The answer is the bare file name, without the folder.
  EXPECT_EQ(call("filename", Json::object({})).value(), Json(".window-state.json"));

  auto& main = app.backend->windows["main"];
  // Moves, resizes and hides the window behind the service's back, so each restore below shows
  // which parts its flags bring back.
  main.position = {0, 0};
  main.size = {900, 600};
  main.visible = false;
  // Bits 1 and 2 stand for size and position and 8 for visibility; a part whose bit is not set
  // stays as the window has it now.
  ASSERT_TRUE(call("restore_state", Json::object({{"label", "main"}, {"flags", 1 | 2}})));
  EXPECT_EQ(main.position.x, 300);
  EXPECT_EQ(main.size.width, 1000);
  EXPECT_FALSE(main.visible);  // not asked for
  ASSERT_TRUE(call("restore_state", Json::object({{"label", "main"}, {"flags", 8}})));
  EXPECT_TRUE(main.visible);

  main.position = {10, 20};
  // All six bits. The file is read right after the answer, so the command must have written it
  // before returning, unlike the delayed save after a move.
  ASSERT_TRUE(call("save_window_state", Json::object({{"flags", 63}})));
  EXPECT_EQ(parse_window_state(state.read()).value().at("main").x, 10);

  // 64 is the first value beyond the six known bits and is refused rather than masked. The unknown
  // window is named without flags, and the error is about the window, so leaving out the flags is
  // not what gets refused.
  struct Refusal {
    Json args;
    const char* error;
  } refusals[] = {
      {Json::object({{"label", "main"}, {"flags", 64}}),
       "invalid args `flags` for command `restore_state`: expected an integer from 0 to 63"},
      {Json::object({{"label", "main"}, {"flags", "all"}}),
       "invalid args `flags` for command `restore_state`: expected an integer from 0 to 63"},
      {Json::object({{"label", "settings"}}), "window not found: settings"},
      {Json::object({}), "invalid args `label` for command `restore_state`: expected a string"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.args.dump());
    auto answer = call("restore_state", r.args);
    // Stops here on success, since an answer without an error has no message to compare.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, r.error);
  }
}

// Only the position bit depends on who places the windows: it is dropped when the application does
// not, and the other bits pass through. Asking for the position alone then leaves 0, nothing to
// keep or restore.
TEST(WindowStateFlags, APositionIsKeptOnlyWhereTheApplicationPlacesItsWindows) {
  struct Case {
    const char* what;
    unsigned flags;
    bool positions_windows;
    unsigned kept;
  } cases[] = {
      {"X11: everything", kStateAll, true, kStateAll},
      {"X11: only the position", kStatePosition, true, kStatePosition},
      {"Wayland: all but the position", kStateAll, false, kStateAll & ~unsigned{kStatePosition}},
      {"Wayland: size and position asked", kStateSize | kStatePosition, false, kStateSize},
      {"Wayland: only the position asked", kStatePosition, false, 0},
      {"Wayland: maximized and full screen stay", kStateMaximized | kStateFullscreen, false,
       kStateMaximized | kStateFullscreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(keepable_state_flags(c.flags, c.positions_windows), c.kept);
  }
}

// Under Wayland the compositor places windows and reports no position: the one kept from an X11
// session is neither applied nor overwritten, while size and state are kept as ever.
TEST(WindowStateService, WhereTheCompositorPlacesWindowsOnlyThePositionIsLeftAlone) {
  StateFolder state;
  state.write(format_window_state({{"main", {300, 200, 1000, 700, true, false, true, true}}}));
  auto app = build_test_app(window_state_app(state),
                            [](FakeBackend& backend) { backend.places_windows = false; });
  auto& main = app.backend->windows["main"];
  // Left unset, not 0: the kept (300, 200) must not reach the window system as a request.
  EXPECT_FALSE(main.spec.x.has_value());
  EXPECT_FALSE(main.spec.y.has_value());
  EXPECT_TRUE(main.spec.center);  // the request stays: the compositor may honour it
  EXPECT_EQ(main.size.width, 1000);
  EXPECT_EQ(main.size.height, 700);
  EXPECT_TRUE(main.maximized);

  auto restore = [&app](unsigned flags) {
    return call_command(app, "main", kHome, "plugin:window-state|restore_state",
                        Json::object({{"label", "main"}, {"flags", flags}}));
  };
  // Differs from the file in both position and size, so the restore below shows that the size
  // changes while the position bit has no effect.
  main.position = {5, 6};
  main.size = {900, 600};
  ASSERT_TRUE(restore(kStateSize | kStatePosition));
  EXPECT_EQ(main.position.x, 5);
  EXPECT_EQ(main.position.y, 6);
  EXPECT_EQ(main.size.width, 1000);

  ASSERT_TRUE(app.handle().get_window("main")->show());
  // A maximized window keeps its earlier size in the file, so this is cleared for the new 1100 x
  // 650 to be taken on quitting.
  main.maximized = false;
  main.position = {0, 0};  // what a Wayland client reads back wherever its window is
  main.size = {1100, 650};
  app.backend->raise_exit();
  const auto kept = parse_window_state(state.read()).value();
  // The position is still the X11 session's (300, 200), neither the (5, 6) set earlier nor the (0,
  // 0) read at the end, while the size and the maximized flag are new.
  EXPECT_EQ(kept.at("main"), (SavedWindow{300, 200, 1100, 650, false, false, true, true}));
}

}  // namespace
}  // namespace tarn
