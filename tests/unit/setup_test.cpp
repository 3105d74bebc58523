// The setup routine: state, shortcuts, the start line, and the main window's close button.

#include "lib/setup.hpp"

#include <gtest/gtest.h>

#include "deep_links/pending_deep_link.hpp"
#include "fake/fake_backend.hpp"
#include "framework/app_core.hpp"
#include "lib/handover.hpp"
#include "menus/menu_state.hpp"
#include "unit/log_capture.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// Runs the real setup routine and window-event handler on a fake backend, then looks at what they
// leave behind: managed state, log lines, registered shortcuts and window visibility. Later events
// are raised through the backend, which also records the calls made on it. A test that reads log
// lines creates its LogCapture before calling this helper, since setup writes them while the
// application is being built. The optional hook changes the fake before setup can use it.
testing::TestApp setup_only(std::function<void(testing::FakeBackend&)> before = {}) {
  AppBuilder builder;
  builder.on_window_event(handle_window_event);
  builder.setup([](const AppHandle& app) { return setup_app(app, 1h); });
  if (!before) return testing::build_test_app(std::move(builder));
  // Adjust the fake before the loop reports ready.
  auto backend = std::make_unique<testing::FakeBackend>();
  // Runs ahead of init, build and start, so a refusal set up here is in place when setup registers
  // its shortcuts.
  before(*backend);
  auto config = testing::test_app_config();
  (void)backend->init(config);
  // Taken before the move below gives the backend away; the tests keep reaching the fake through
  // this pointer.
  testing::FakeBackend* raw = backend.get();
  auto built = builder.build(std::move(config), std::move(backend));
  // Comes after build because start needs the core, which the built application provides.
  raw->start(*built.value().handle().core());
  return testing::TestApp{raw, std::move(built.value())};
}

TEST(Setup, CreatesItsStateAndLogsTheStartLineOnce) {
  testing::LogCapture logs(Level::info);
  auto app = setup_only();
  EXPECT_TRUE(app.handle().try_state<PendingDeepLinkState>());
  EXPECT_TRUE(app.handle().try_state<MenuItemsState>());
  // An ASSERT, unlike the two checks above, because the next line reads this state.
  ASSERT_TRUE(app.handle().try_state<SplashSwapState>());
  EXPECT_FALSE(app.handle().state<SplashSwapState>().swapped);
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);  // the debug line stays below the threshold
  EXPECT_EQ(lines[0].level, Level::info);
  EXPECT_EQ(lines[0].target, "tarn_desktop_lib");
  EXPECT_EQ(lines[0].message, "Tarn desktop started \u2014 version 1.0.1");
}

TEST(Setup, WritesTheDecorationsLineOnlyWhenDebugIsEnabled) {
  testing::LogCapture logs(Level::debug);
  auto app = setup_only();
  const auto messages = logs.messages();
  // The threshold is debug here, so the decorations line appears as well, ahead of the start line.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "decorations: macOS uses titleBarStyle: Overlay \u2014 no enforcement needed");
}

TEST(Setup, RegistersBothShortcutsAndDropsARefusedOneSilently) {
  // One capture spans both builds, so the count at the end covers the accepted and the refused
  // registration together.
  testing::LogCapture logs;
  const unsigned super_shift =
      static_cast<unsigned>(Modifier::super) | static_cast<unsigned>(Modifier::shift);
  const unsigned control_shift =
      static_cast<unsigned>(Modifier::control) | static_cast<unsigned>(Modifier::shift);
  {
    // The inner scope ends this application before the one with the refused key is built.
    auto app = setup_only();
    ASSERT_EQ(app.backend->shortcuts.size(), 2u);
    EXPECT_EQ(app.backend->shortcuts.begin()->second.modifiers, super_shift);
    EXPECT_EQ(app.backend->shortcuts.rbegin()->second.modifiers, control_shift);
    EXPECT_EQ(app.backend->shortcuts.begin()->second.key, "O");
  }
  auto app = setup_only([&](testing::FakeBackend& fake) {
    fake.refused_shortcut_keys.insert(std::to_string(super_shift) + "+O");
  });
  ASSERT_EQ(app.backend->shortcuts.size(), 1u);
  EXPECT_EQ(app.backend->shortcuts.begin()->second.modifiers, control_shift);
  EXPECT_EQ(logs.messages().size(), 2u);  // the two start lines, nothing about the shortcut
}

TEST(Setup, AShortcutPressShowsAndFocusesMainAndAReleaseDoesNothing) {
  auto app = setup_only();
  const int id = app.backend->shortcuts.begin()->first;
  // Building the application records backend calls too; clearing them leaves just what the key
  // events cause.
  app.backend->log.clear();
  app.backend->press_shortcut(id, ShortcutState::released);
  EXPECT_TRUE(app.backend->log.empty());
  app.backend->press_shortcut(id, ShortcutState::pressed);
  EXPECT_EQ(app.backend->log, (std::vector<std::string>{"show main", "set_focus main"}));
  EXPECT_TRUE(app.backend->windows["main"].visible);
}

TEST(Setup, KeepsStateThatAlreadyExists) {
  AppBuilder builder;
  builder.setup([](const AppHandle& app) {
    // Stored before setup_app runs. If setup replaced existing state, a link that arrived early
    // would be lost and take() would not return it.
    PendingDeepLinkState earlier;
    earlier.url = "tarn://kept";
    app.manage(std::move(earlier));
    return setup_app(app, 1h);
  });
  auto app = testing::build_test_app(std::move(builder));
  EXPECT_EQ(app.handle().state<PendingDeepLinkState>().take(), "tarn://kept");
}

TEST(WindowEvents, ClosingMainHidesItAndClosingTheSplashClosesIt) {
  auto app = setup_only();
  (void)app.handle().get_window("main")->show();
  // Main was shown just above, so its turning invisible shows that the handler hid it.
  app.backend->raise_window_event("main", WindowEvent::Kind::close_requested);
  ASSERT_TRUE(app.handle().get_window("main"));
  EXPECT_FALSE(app.backend->windows["main"].visible);
  app.backend->raise_window_event("splashscreen", WindowEvent::Kind::close_requested);
  EXPECT_FALSE(app.handle().get_window("splashscreen"));
}

}  // namespace
}  // namespace tarn
