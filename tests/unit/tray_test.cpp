// The tray: the icon the application starts with, the one setup builds in its place, what a click
// on the icon and on each menu entry does, and a tray the platform refuses.

#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include "config/shell_config_builder.hpp"
#include "fake/fake_backend.hpp"
#include "framework/app_core.hpp"
#include "lib/setup.hpp"
#include "unit/log_capture.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using Kind = TrayIconEvent::Kind;

// Builds an application on a fake backend and starts it. The order matters: `before` changes the
// backend ahead of init, so it can plant failures or keep a pointer that setup will use, and start
// comes only once the built application has a core to hand over.
testing::TestApp app_with(SetupRoutine setup, std::function<void(testing::FakeBackend&)> before) {
  AppBuilder builder;
  builder.setup(std::move(setup));
  auto backend = std::make_unique<testing::FakeBackend>();
  // An empty std::function throws when called, and tray_app passes one by default, hence the test.
  if (before) before(*backend);
  auto config = testing::test_app_config();
  (void)backend->init(config);
  // Taken before the move below, which leaves `backend` null. The pointer does not own the
  // backend; the tests reach the fake through it for as long as the application lives.
  testing::FakeBackend* raw = backend.get();
  auto built = builder.build(std::move(config), std::move(backend));
  raw->start(*built.value().handle().core());
  return testing::TestApp{raw, std::move(built.value())};
}

// An application whose setup builds the tray alone, or runs the whole setup routine.
testing::TestApp tray_app(bool whole_setup = false,
                          std::function<void(testing::FakeBackend&)> before = {}) {
  if (whole_setup) return app_with([](const AppHandle& app) { return setup_app(app, 1h); }, before);
  return app_with(
      [](const AppHandle& app) -> Result<void> {
        // Here a tray that cannot be built makes setup itself fail. The whole setup routine
        // instead logs a warning and carries on, as ARefusedTrayIsLoggedAndSetupGoesOn checks.
        if (auto tray = build_tray(app); !tray) return tray.error();
        return {};
      },
      before);
}

// Every "menu:action" payload sent, in order.
std::shared_ptr<std::vector<std::string>> record_actions(const AppHandle& app) {
  // Shared between the caller and the listener, because the listener outlives this function and
  // keeps appending. Only events sent after this call are recorded.
  auto actions = std::make_shared<std::vector<std::string>>();
  app.listen("menu:action",
             [actions](const Json& payload) { actions->push_back(payload.as_string()); });
  return actions;
}

// One row per menu entry: "item <id> <label>", "quit <label>" or "separator".
std::vector<std::string> rows_of(const std::vector<MenuNode>& menu) {
  // Flattens a menu to text so that a whole menu can be compared in one expectation. The suffixes
  // appear only for a disabled entry or one with an accelerator, so a plain expected row also
  // asserts that the entry is enabled and has no shortcut.
  std::vector<std::string> rows;
  for (const auto& entry : menu) {
    switch (entry.kind) {
      case MenuNode::Kind::item:
        rows.push_back("item " + entry.id + " " + entry.text +
                       (entry.enabled ? "" : " (disabled)") +
                       (entry.accelerator ? " (accelerator)" : ""));
        break;
      case MenuNode::Kind::standard:
        // A standard entry is told by its kind, not by an identifier, so the row carries none. Any
        // kind but quit reads "other" and cannot pass for the quit entry.
        rows.push_back(std::string(entry.standard == StandardItemKind::quit ? "quit " : "other ") +
                       entry.text);
        break;
      case MenuNode::Kind::separator:
        rows.push_back("separator");
        break;
      default:
        // Nested entries are not descended into; a submenu yields this single row whatever it
        // holds.
        rows.push_back("submenu");
    }
  }
  return rows;
}

// Setup copies the list of tray changes at the moment it runs, so finding "show main-tray" in the
// copy proves that the icon was there first. `fake` is filled by the `before` hook, which runs
// ahead of setup.
TEST(Tray, TheConfiguredIconIsShownBeforeSetup) {
  testing::FakeBackend* fake = nullptr;
  std::vector<std::string> changes_at_setup;
  auto app = app_with(
      [&](const AppHandle&) -> Result<void> {
        changes_at_setup = fake->tray_changes;
        return {};
      },
      [&](testing::FakeBackend& backend) { fake = &backend; });
  EXPECT_EQ(changes_at_setup, (std::vector<std::string>{"show main-tray"}));
  // This setup does nothing, so the list must not have grown since the copy was taken.
  ASSERT_EQ(app.backend->tray_changes, changes_at_setup);
  const TraySettings& tray = app.backend->trays.at("main-tray");
  EXPECT_EQ(tray.tooltip, "Tarn");
  EXPECT_TRUE(tray.icon_as_template);
  EXPECT_TRUE(tray.menu_on_left_click);
  EXPECT_FALSE(tray.title);
  EXPECT_TRUE(tray.menu.empty());
  ASSERT_TRUE(tray.icon);
  EXPECT_EQ(tray.icon->rgba, default_window_icon().rgba);
}

// Building the tray updates the icon with the same identifier instead of adding a second. Tooltip,
// left-click behaviour and menu are replaced, while the image and its template flag are kept.
TEST(Tray, SetupMakesTheConfiguredIconItsOwn) {
  auto app = tray_app();
  // One item: the configured one, brought up to date.
  EXPECT_EQ(app.backend->tray_changes,
            (std::vector<std::string>{"show main-tray", "update main-tray"}));
  ASSERT_EQ(app.backend->trays.size(), 1u);
  const TraySettings& tray = app.backend->trays.at("main-tray");
  EXPECT_EQ(tray.tooltip, "Tarn \u2014 Field service, handled");
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_FALSE(tray.title);
  ASSERT_TRUE(tray.icon);  // the configured image stays
  EXPECT_EQ(tray.icon->rgba, default_window_icon().rgba);
  EXPECT_TRUE(tray.icon_as_template);
  EXPECT_EQ(rows_of(tray.menu), (std::vector<std::string>{
                                    "item tray_show Open Tarn",
                                    "separator",
                                    "item tray_new_job New Job",
                                    "item tray_schedule Today's Schedule",
                                    "separator",
                                    "item tray_check_updates Check for Updates\u2026",
                                    "separator",
                                    "quit Quit Tarn",
                                }));
}

// Creating a tray does not overwrite: a taken identifier gives an error, and the first tray keeps
// the tooltip that setup gave it.
TEST(Tray, AnotherTrayWithAShownIdentifierIsRefused) {
  auto app = tray_app();
  TraySettings again;
  again.id = "main-tray";
  auto second = app.handle().create_tray(again, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "a tray icon with the identifier `main-tray` exists");
  EXPECT_EQ(app.backend->trays.at("main-tray").tooltip, "Tarn \u2014 Field service, handled");
}

// One event on the icon, with the main window's visibility before and after it. An empty `calls`
// means that the window is not even asked whether it is visible.
struct IconCase {
  const char* name;
  TrayIconEvent event;
  bool visible_before;
  std::vector<std::string> calls;  // window operations and queries, in order
  bool visible_after;
};

// Only the release of the left button toggles the window. A click arrives as a press and then a
// release, so acting on both would show the window and hide it again at once.
TEST(Tray, IconEvents) {
  const TrayIconEvent left_release{Kind::click, MouseButton::left, MouseButtonState::released};
  // clang-format off
  const std::vector<IconCase> cases = {
      {"left release, hidden: shown and focused", left_release, false,
       {"is_visible main", "show main", "set_focus main"}, true},
      {"left release, visible: hidden", left_release, true, {"is_visible main", "hide main"}, false},
      {"left press", {Kind::click, MouseButton::left, MouseButtonState::pressed}, false, {}, false},
      {"right release", {Kind::click, MouseButton::right, MouseButtonState::released}, false, {},
       false},
      {"middle release", {Kind::click, MouseButton::middle, MouseButtonState::released}, true, {},
       true},
      {"double click", {Kind::double_click, MouseButton::left, MouseButtonState::released}, false,
       {}, false},
      {"enter", {Kind::enter}, false, {}, false},
      {"move", {Kind::move}, true, {}, true},
      {"leave", {Kind::leave}, false, {}, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = tray_app();
    // Set directly on the fake, so no show or hide operation is involved. The log is then cleared
    // to leave only what the event causes.
    app.backend->windows["main"].visible = c.visible_before;
    app.backend->log.clear();
    app.backend->raise_tray_icon_event("main-tray", c.event);
    EXPECT_EQ(app.backend->log, c.calls);
    EXPECT_EQ(app.backend->windows["main"].visible, c.visible_after);
  }
}

// A failed query or operation must not stop the click handler, and a missing window makes it do
// nothing.
TEST(Tray, IconClickWhenThePlatformFails) {
  const TrayIconEvent click{Kind::click, MouseButton::left, MouseButtonState::released};
  {
    SCOPED_TRACE("an unanswered visibility question counts as visible");
    auto app = tray_app();
    app.backend->windows["main"].visible = true;
    // The query is still logged although it fails, so the expected log holds the question followed
    // by the hide chosen without an answer.
    app.backend->failing_queries.insert({"main", WindowQuery::is_visible});
    app.backend->log.clear();
    app.backend->raise_tray_icon_event("main-tray", click);
    EXPECT_EQ(app.backend->log, (std::vector<std::string>{"is_visible main", "hide main"}));
    EXPECT_FALSE(app.backend->windows["main"].visible);
  }
  {
    SCOPED_TRACE("focus is asked for after a failed show");
    auto app = tray_app();
    // The window starts hidden here, so the click takes the show branch.
    app.backend->failing_ops.insert({"main", WindowOp::show});
    app.backend->log.clear();
    app.backend->raise_tray_icon_event("main-tray", click);
    EXPECT_EQ(app.backend->log,
              (std::vector<std::string>{"is_visible main", "show main", "set_focus main"}));
  }
  {
    SCOPED_TRACE("no main window");
    auto app = tray_app();
    // The close request removes the main window from the application, which the assertion below
    // confirms before the click is tried.
    app.backend->raise_window_event("main", WindowEvent::Kind::close_requested);
    ASSERT_FALSE(app.handle().get_window("main"));
    app.backend->log.clear();
    app.backend->raise_tray_icon_event("main-tray", click);
    EXPECT_TRUE(app.backend->log.empty());
  }
}

struct MenuCase {
  std::string id;
  std::vector<std::string> calls;
  std::vector<std::string> actions;  // "menu:action" payloads
};

// Each identifier is tried with and without a main window. Without one nothing happens at all: no
// window operation, and no action sent either.
TEST(Tray, MenuEvents) {
  const std::vector<std::string> show = {"show main", "set_focus main"};
  const std::vector<MenuCase> cases = {
      {"tray_show", show, {}},
      {"tray_new_job", show, {"new_job"}},
      {"tray_schedule", show, {"go_scheduling"}},
      {"tray_check_updates", show, {"check_updates"}},
      {"new_job", {}, {}},  // the menu bar's, not the tray's
      {"tray_unknown", {}, {}},
  };
  for (const auto& c : cases) {
    for (const bool with_main : {true, false}) {
      SCOPED_TRACE(c.id + (with_main ? "" : ", no main window"));
      // This application has the tray's listener but not the menu bar's, so the recorded actions
      // are only those the tray sends itself.
      auto app = tray_app();
      if (!with_main) app.backend->raise_window_event("main", WindowEvent::Kind::close_requested);
      const auto actions = record_actions(app.handle());
      // Cleared after the window may have been closed, so that closing it does not count among the
      // calls.
      app.backend->log.clear();
      app.handle().core()->menu_event(c.id, "");
      EXPECT_EQ(app.backend->log, with_main ? c.calls : std::vector<std::string>{});
      EXPECT_EQ(*actions, with_main ? c.actions : std::vector<std::string>{});
      if (with_main && !c.calls.empty()) {
        EXPECT_TRUE(app.backend->windows["main"].visible);
      }
    }
  }
}

// Identifiers match exactly: another case or a trailing space finds nothing. "tray_show" has no
// entry because it only brings the window up and sends no action.
TEST(Tray, TranslationTable) {
  EXPECT_EQ(tray_page_action("tray_new_job"), "new_job");
  EXPECT_EQ(tray_page_action("tray_schedule"), "go_scheduling");
  EXPECT_EQ(tray_page_action("tray_check_updates"), "check_updates");
  for (const char* other : {"tray_show", "new_job", "", "TRAY_NEW_JOB", "tray_new_job "}) {
    EXPECT_FALSE(tray_page_action(other)) << other;
  }
}

// The menu bar's listener comes first and forwards the tray's identifier unchanged; the tray's
// own listener then sends the translated action.
TEST(Tray, TheMenuBarListenerSpeaksFirst) {
  // Menu label and the payloads expected, in order. "Open Tarn" has just the forwarded identifier,
  // since the table holds no translation for it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"New Job", {"tray_new_job", "new_job"}},
      {"Today's Schedule", {"tray_schedule", "go_scheduling"}},
      {"Check for Updates\u2026", {"tray_check_updates", "check_updates"}},
      {"Open Tarn", {"tray_show"}},
  };
  for (const auto& [label, expected] : cases) {
    SCOPED_TRACE(label);
    // The whole setup is needed here, as it also installs the menu bar's listener.
    auto app = tray_app(true);
    const auto actions = record_actions(app.handle());
    ASSERT_TRUE(app.backend->click_tray_item("main-tray", label));
    EXPECT_EQ(*actions, expected);
    EXPECT_TRUE(app.backend->windows["main"].visible);
    // The page itself hears the same, in the same order.
    std::vector<std::string> page;
    for (const auto& script : app.backend->windows["main"].scripts) {
      for (const auto& action : expected) {
        // The quotes around the action keep one name from matching inside another: looking for
        // "new_job" does not find a script that sends "tray_new_job". A payload delivered twice
        // would be collected twice and fail the comparison.
        if (script.find("\"menu:action\",\"" + action + "\"") != std::string::npos) {
          page.push_back(action);
        }
      }
    }
    EXPECT_EQ(page, expected);
  }
}

// Quit is a standard entry that goes to the backend as a quit request, so neither listener hears
// of it and no window is touched.
TEST(Tray, QuitEndsTheApplicationWithoutAMenuEvent) {
  auto app = tray_app(true);
  const auto actions = record_actions(app.handle());
  app.backend->log.clear();
  ASSERT_TRUE(app.backend->click_tray_item("main-tray", "Quit Tarn"));
  EXPECT_EQ(app.backend->quit_requests, 1);
  EXPECT_TRUE(actions->empty());
  EXPECT_TRUE(app.backend->log.empty());
}

TEST(Tray, ARefusedTrayIsLoggedAndSetupGoesOn) {
  // Must exist before the application is built, because the lines checked below are written while
  // it starts.
  testing::LogCapture logs(Level::info);
  auto app =
      tray_app(true, [](testing::FakeBackend& fake) { fake.refuse_tray = "no session bus"; });
  // The refusal covers the configured icon as well as the one from setup, yet the log holds just
  // one warning.
  EXPECT_TRUE(app.backend->trays.empty());
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, Level::warn);
  EXPECT_EQ(lines[0].target, "tarn_desktop_lib");
  EXPECT_EQ(lines[0].message, "Failed to create system tray: no session bus");
  EXPECT_EQ(lines[1].message, "Tarn desktop started \u2014 version 1.0.1");
  EXPECT_EQ(app.backend->shortcuts.size(), 2u);  // the steps after the tray ran

  // No listener of the tray was left behind.
  app.backend->log.clear();
  // With the tray's listeners in place, this would show the window and the click below would ask
  // for its visibility. An empty log therefore rules out both the menu listener and the icon
  // listener.
  app.handle().core()->menu_event("tray_show", "");
  app.backend->raise_tray_icon_event("main-tray",
                                     {Kind::click, MouseButton::left, MouseButtonState::released});
  EXPECT_TRUE(app.backend->log.empty());
}

}  // namespace
}  // namespace tarn
