// Who may call which framework and service command.

#include "framework/acl.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fake/fake_backend.hpp"
#include "services/log/log_service.hpp"
#include "unit/log_capture.hpp"

namespace tarn {
namespace {

using testing::build_test_app;
using testing::call_command;

constexpr const char* kHome = "http://127.0.0.1:47310/index.html";

TEST(Glob, MatchesStarsAndQuestionMarks) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"main", "main", true},
               {"main", "main2", false},
               {"*", "", true},
               {"ma*", "main", true},
               {"m?in", "main", true},
               {"m?in", "mn", false},
               {"https://*", "https://x", true},
               {"https://*", "http://x", false},
               {"*.example/*", "a.b.example/c", true},
               {"a*b*c", "aXbYbZ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match);
  }
}

// The shipped grants, from the caller's side: the window, its document and the command.
TEST(Acl, TheShippedGrantsByCaller) {
  auto app = build_test_app(AppBuilder());
  struct Case {
    const char* window;
    const char* url;
    const char* key;
    bool allowed;
  } cases[] = {
      {"main", kHome, "plugin:window|minimize", true},
      {"main", kHome, "plugin:window|is_maximized", true},
      {"main", "http://127.0.0.1:47310/deep/page?x=1#y", "plugin:updater|check", true},
      // The framework's asset scheme is not served, so nothing on it is the application's.
      {"main", "tarn-asset://localhost/index.html", "plugin:log|log", false},
      {"main", "tarn-asset://127.0.0.1:47310/index.html", "plugin:log|log", false},
      {"main", kHome, "plugin:window|set_size", false},
      {"main", kHome, "plugin:window|maximize", false},
      {"main", kHome, "plugin:window|start_dragging", false},
      {"main", kHome, "plugin:shell|execute", false},
      {"main", kHome, "plugin:global-shortcut|register", false},
      {"main", kHome, "plugin:window|no_such_command", false},
      {"splashscreen", "http://127.0.0.1:47310/splashscreen.html", "plugin:window|close", false},
      {"main", "http://127.0.0.1:47310.evil.example/", "plugin:window|minimize", false},
      {"main", "http://127.0.0.1:47311/", "plugin:window|minimize", false},
      {"main", "https://127.0.0.1:47310/", "plugin:window|minimize", false},
      {"main", "http://127.0.0.1:47310@evil.example/", "plugin:window|minimize", false},
      {"main", "null", "plugin:window|minimize", false},
      {"main", "file:///index.html", "plugin:window|minimize", false},
      {"main", "tarn://127.0.0.1:47310/", "plugin:window|minimize", false},
  };
  const auto& config = app.handle().config();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.url + " " + c.key);
    EXPECT_EQ(
        command_allowed(config.grants, c.key, c.window, is_local_content(config, c.url), c.url),
        c.allowed);
  }
}

TEST(Acl, ADenialWinsOverAGrant) {
  GrantTable grants;
  const CommandGrant main_local{std::nullopt, {"main"}, {}, true, ""};
  grants.allowed["plugin:window|close"] = {main_local, main_local};
  grants.denied["plugin:window|close"] = {main_local};
  grants.allowed["plugin:window|hide"] = {CommandGrant{std::nullopt, {"ma*"}, {}, true, ""}};
  grants.allowed["plugin:window|show"] = {
      CommandGrant{std::nullopt, {}, {}, false, "https://*.example/*"}};
  EXPECT_FALSE(command_allowed(grants, "plugin:window|close", "main", true, kHome));
  EXPECT_TRUE(command_allowed(grants, "plugin:window|hide", "main", true, kHome));
  // A remote grant matches remote content fitting its pattern, never local content.
  const CommandGrant remote{std::nullopt, {"main"}, {}, false, "https://*.example/*"};
  grants.allowed["plugin:window|show"] = {remote};
  EXPECT_TRUE(command_allowed(grants, "plugin:window|show", "main", false, "https://a.example/x"));
  EXPECT_FALSE(command_allowed(grants, "plugin:window|show", "main", true, "https://a.example/x"));
  EXPECT_FALSE(command_allowed(grants, "plugin:window|show", "main", false, "https://other.test/"));
}

TEST(Acl, RefusedCallsNeverReachACommand) {
  auto app = build_test_app(AppBuilder());
  struct Case {
    const char* window;
    const char* url;
    const char* key;
    const char* error;
  } cases[] = {
      {"splashscreen", "http://127.0.0.1:47310/splashscreen.html", "plugin:window|close",
       "Command plugin:window|close not allowed by ACL"},
      {"main", kHome, "plugin:window|set_size",
       "Command plugin:window|set_size not allowed by ACL"},
      {"main", "https://evil.example/", "plugin:window|hide",
       "Command plugin:window|hide not allowed by ACL"},
      {"main", kHome, "plugin:menu|set_as_help_menu_for_nsapp",
       "plugin:menu|set_as_help_menu_for_nsapp is not supported on this platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    app.backend->log.clear();
    auto answer = call_command(app, c.window, c.url, c.key);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
    EXPECT_TRUE(app.backend->log.empty());
  }
  EXPECT_TRUE(app.handle().get_window("splashscreen"));
}

TEST(FrameworkCommands, AnswerGrantedCallsFromMain) {
  auto app = build_test_app(AppBuilder());
  struct Case {
    const char* key;
    Json args;
    Json expected;
  } cases[] = {
      {"plugin:window|is_visible", Json::object({}), Json(false)},
      {"plugin:window|title", Json::object({}), Json("Tarn")},
      {"plugin:window|inner_size", Json::object({}),
       Json::object({{"width", 1280}, {"height", 820}})},
      {"plugin:window|get_all_windows", Json::object({}), Json::array({"splashscreen", "main"})},
      {"plugin:app|name", Json::object({}), Json("Tarn")},
      {"plugin:app|version", Json::object({}), Json("1.0.2")},
      {"plugin:path|join", Json::object({{"paths", Json::array({"/a", "b", "../c"})}}),
       Json("/a/c")},
      {"plugin:path|basename", Json::object({{"path", "/x/report.pdf"}, {"ext", ".pdf"}}),
       Json("report")},
      {"plugin:path|is_absolute", Json::object({{"path", "rel/x"}}), Json(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto answer = call_command(app, "main", kHome, c.key, c.args);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer.value(), c.expected);
  }
}

TEST(FrameworkCommands, WindowOperationsAndImages) {
  auto app = build_test_app(AppBuilder());
  ASSERT_TRUE(call_command(app, "main", kHome, "plugin:window|show"));
  EXPECT_TRUE(app.backend->windows["main"].visible);
  ASSERT_TRUE(call_command(app, "main", kHome, "plugin:window|internal_toggle_maximize"));
  EXPECT_TRUE(app.backend->windows["main"].maximized);
  ASSERT_TRUE(call_command(app, "main", kHome, "plugin:window|internal_toggle_maximize"));
  EXPECT_FALSE(app.backend->windows["main"].maximized);

  Json::Array bytes = {Json(int{'I'}), Json(int{'M'}), Json(int{'G'}), Json(1), Json(1),
                       Json(1),        Json(2),        Json(3),        Json(4)};
  auto rid = call_command(app, "main", kHome, "plugin:image|from_bytes",
                          Json::object({{"bytes", Json(bytes)}}));
  ASSERT_TRUE(rid) << rid.error().message;
  auto size =
      call_command(app, "main", kHome, "plugin:image|size", Json::object({{"rid", rid.value()}}));
  ASSERT_TRUE(size);
  EXPECT_EQ(size.value(), Json::object({{"width", 1}, {"height", 1}}));
  ASSERT_TRUE(call_command(app, "main", kHome, "plugin:resources|close",
                           Json::object({{"rid", rid.value()}})));
  EXPECT_FALSE(
      call_command(app, "main", kHome, "plugin:image|rgba", Json::object({{"rid", rid.value()}})));
  EXPECT_FALSE(call_command(app, "main", kHome, "plugin:image|from_bytes",
                            Json::object({{"bytes", Json::array({1, 2, 3})}})));
}

TEST(NewWindows, WhatTheOpenerMayOpenGoesToTheDefaultApplication) {
  auto app = build_test_app(AppBuilder());
  struct Case {
    const char* window;
    const char* document;
    const char* url;
    bool opened;
  } cases[] = {
      {"main", kHome, "https://docs.tarn.example/help", true},
      {"main", kHome, "http://example.com/", true},
      {"main", kHome, "file:///etc/passwd", false},
      {"main", kHome, "mailto:support@tarn.example", true},
      {"main", kHome, "tel:+15550100", true},
      {"main", kHome, "mailto:support@tarn.example?attach=/etc/passwd", false},
      {"main", kHome, "tarn://jobs/1", false},
      {"main", kHome, "javascript:alert(1)", false},
      {"splashscreen", "http://127.0.0.1:47310/splashscreen.html", "https://example.com/", false},
      {"main", "https://evil.example/", "https://example.com/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    app.backend->opened_externally.clear();
    app.backend->request_new_window(c.window, c.document, c.url);
    EXPECT_EQ(app.backend->opened_externally.size(), c.opened ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

TEST(ServiceCommands, PageRecordsPassTheThresholdUnderTheWebviewTarget) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("tarn-log-cmd-" + std::to_string(getpid()));
  LogSettings settings;
  settings.to_stdout = false;
  settings.folder = folder;
  AppBuilder builder;
  builder.service(std::make_unique<LogService>(settings));
  auto app = build_test_app(std::move(builder));
  testing::LogCapture logs(Level::info);

  struct Case {
    Json args;
    bool accepted;
  } cases[] = {
      {Json::object({{"level", "warn"}, {"message", "slow sync"}, {"location", "jobs.ts:12"}}),
       true},
      {Json::object({{"level", 3}, {"message", "loaded"}}), true},
      {Json::object({{"level", 2}, {"message", "below the threshold"}}), true},
      {Json::object({{"level", "loud"}, {"message", "x"}}), false},
      {Json::object({{"level", 9}, {"message", "x"}}), false},
      {Json::object({{"level", "info"}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(call_command(app, "main", kHome, "plugin:log|log", c.args).ok(), c.accepted);
  }
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, Level::warn);
  EXPECT_EQ(lines[0].target, "webview:jobs.ts:12");
  EXPECT_EQ(lines[0].message, "slow sync");
  EXPECT_EQ(lines[1].target, "webview");
  EXPECT_EQ(lines[1].message, "loaded");
  // The splash window holds no grant for it.
  EXPECT_FALSE(call_command(app, "splashscreen", "http://127.0.0.1:47310/splashscreen.html",
                            "plugin:log|log", Json::object({{"level", "info"}, {"message", "x"}})));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarn
