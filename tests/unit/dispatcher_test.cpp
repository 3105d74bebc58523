// The shell's page commands as the page reaches them: routing by exact name, argument decoding,
// managed state, the window commands on the fake backend, and refusal of non-local callers.

#include "bridge/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "deep_links/pending_deep_link.hpp"
#include "fake/fake_backend.hpp"
#include "lib/handover.hpp"
#include "menus/menu_state.hpp"

namespace tarn {
namespace {

using testing::build_test_app;
using testing::call_command;
using ::testing::HasSubstr;
using testing::TestApp;

constexpr const char* kLocalPage = "http://127.0.0.1:47310/index.html";

const std::vector<std::string> kCommands = {"set_menu_state",         "frontend_ready",
                                            "get_pending_deep_link",  "window_minimize",
                                            "window_toggle_maximize", "window_is_maximized",
                                            "window_close",           "window_start_dragging"};

// What a menu item's native side was asked to do.
class Recorder {
 public:
  void record(bool enabled) {
    std::lock_guard lock(mutex_);
    calls_.push_back(enabled);
  }
  std::vector<bool> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> calls_;
};

std::vector<std::string> all_menu_ids() {
  std::vector<std::string> ids = {"about_app", "check_updates"};
  for (const auto id : GATED_MENU_IDS) ids.emplace_back(id);
  return ids;
}

TestApp make_app() {
  AppBuilder builder;
  builder.commands(add_shell_commands);
  return build_test_app(std::move(builder));
}

Json parse_or_fail(const std::string& text) {
  auto parsed = Json::parse(text);
  if (!parsed) {
    ADD_FAILURE() << "bad test JSON " << text << ": " << parsed.error().message;
    return Json(Json::Object{});
  }
  return parsed.value();
}

std::string error_of(const Result<Json>& answer) {
  return answer ? std::string("<resolved ") + answer.value().dump() + ">" : answer.error().message;
}

// An app with no setup routine, holding the shell's state records registered by the test.
class DispatcherTest : public ::testing::Test {
 protected:
  void manage_menu_items() {
    std::map<std::string, std::shared_ptr<MenuItem>> map;
    for (const auto& id : all_menu_ids()) {
      auto recorder = std::make_shared<Recorder>();
      auto item = std::make_shared<MenuItem>(id, [recorder](const std::string&, bool enabled) {
        recorder->record(enabled);
        return Result<void>();
      });
      items_[id] = recorder;
      map[id] = item;
    }
    ASSERT_TRUE(app_.handle().manage(MenuItemsState(std::move(map))));
  }
  void manage_all_state() {
    manage_menu_items();
    ASSERT_TRUE(app_.handle().manage(PendingDeepLinkState{}));
    ASSERT_TRUE(app_.handle().manage(SplashSwapState{}));
  }
  PendingDeepLinkState& pending() { return app_.handle().state<PendingDeepLinkState>(); }

  Result<Json> call(const std::string& command, Json args = Json(Json::Object{}),
                    const std::string& label = "main", const std::string& url = kLocalPage) {
    return call_command(app_, label, url, command, std::move(args));
  }

  std::size_t menu_calls() const {
    std::size_t total = 0;
    for (const auto& [id, item] : items_) total += item->calls().size();
    return total;
  }

  TestApp app_ = make_app();
  std::map<std::string, std::shared_ptr<Recorder>> items_;
};

// ---- Routing by name -------------------------------------------------------------------------

TEST_F(DispatcherTest, EachCommandNameIsHandledOnlyWhenSpelledExactly) {
  manage_all_state();
  for (const auto& name : kCommands) {
    SCOPED_TRACE(name);
    const auto answer = call(name);
    if (!answer) {
      EXPECT_NE(answer.error().message, "Command " + name + " not found");
    }
  }

  // Fresh state for the look-alikes: none of them may reach a handler.
  app_.backend->log.clear();
  pending().park("tarn://kept");
  const std::vector<std::string> look_alikes = {"Frontend_ready",
                                                "frontend_ready ",
                                                " frontend_ready",
                                                "FRONTEND_READY",
                                                "Get_pending_deep_link",
                                                "get_pending_deep_link ",
                                                "Window_close",
                                                "window_close ",
                                                "window-close",
                                                "Set_menu_state",
                                                "set_menu_state\n",
                                                "window_minimize\t",
                                                "",
                                                "frontend"};
  for (const auto& name : look_alikes) {
    SCOPED_TRACE("[" + name + "]");
    const auto answer = call(name, parse_or_fail(R"({"payload":{"logged_in":true}})"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Command " + name + " not found");
  }
  EXPECT_THAT(app_.backend->log, ::testing::IsEmpty());
  EXPECT_EQ(pending().take(), std::optional<std::string>("tarn://kept"));
}

// ---- set_menu_state: decoding and effect ------------------------------------------------------

TEST_F(DispatcherTest, SetMenuStateDecodesPayloadAndAppliesIt) {
  manage_menu_items();
  const std::set<std::string> kBase = {"preferences", "find", "command_palette", "toggle_sidebar",
                                       "go_dashboard"};
  auto with = [&](std::initializer_list<const char*> extra) {
    auto ids = kBase;
    ids.insert(extra.begin(), extra.end());
    return ids;
  };
  const std::string kPrefix = "invalid args `payload` for command `set_menu_state`: ";
  struct Case {
    const char* name;
    const char* args;                  // raw JSON text of the arguments object
    std::optional<std::string> error;  // after the common prefix
    std::set<std::string> enabled;     // for accepted payloads
  };
  const Case cases[] = {
      {"full object",
       R"({"payload":{"logged_in":true,"permissions":["jobs.read","invoices.create"]}})",
       std::nullopt, with({"go_jobs", "new_invoice"})},
      {"signed out",
       R"({"payload":{"logged_in":false,"permissions":["jobs.read"]}})",
       std::nullopt,
       {}},
      {"no permissions", R"({"payload":{"logged_in":true}})", std::nullopt, kBase},
      {"only permissions",
       R"({"payload":{"permissions":["jobs.read"]}})",
       "missing field `logged_in`",
       {}},
      {"logged_in a string",
       R"({"payload":{"logged_in":"true"}})",
       R"(invalid type: string "true", expected a boolean)",
       {}},
      {"logged_in null",
       R"({"payload":{"logged_in":null}})",
       "invalid type: null, expected a boolean",
       {}},
      {"permissions a string",
       R"({"payload":{"logged_in":true,"permissions":"jobs.read"}})",
       R"(invalid type: string "jobs.read", expected a sequence)",
       {}},
      {"permissions an object",
       R"({"payload":{"logged_in":true,"permissions":{}}})",
       "invalid type: map, expected a sequence",
       {}},
      {"permission a number",
       R"({"payload":{"logged_in":true,"permissions":["jobs.read",7]}})",
       "invalid type: integer `7`, expected a string",
       {}},
      {"extra key",
       R"({"payload":{"logged_in":true,"theme":"dark","permissions":["jobs.create"]}})",
       std::nullopt, with({"new_job"})},
      {"duplicate logged_in",
       R"({"payload":{"logged_in":true,"logged_in":false}})",
       "duplicate field `logged_in`",
       {}},
      {"duplicate permissions",
       R"({"payload":{"logged_in":true,"permissions":[],"permissions":["jobs.read"]}})",
       "duplicate field `permissions`",
       {}},
      {"array of 0",
       R"({"payload":[]})",
       "invalid length 0, expected struct MenuStatePayload with 1 or 2 elements",
       {}},
      {"array of 1", R"({"payload":[true]})", std::nullopt, kBase},
      {"array of 2", R"({"payload":[true,["customers.read"]]})", std::nullopt,
       with({"go_customers"})},
      {"array of 3",
       R"({"payload":[true,["customers.read"],1]})",
       "invalid length 3, expected struct MenuStatePayload with 1 or 2 elements",
       {}},
      {"array with a wrong first element",
       R"({"payload":["yes"]})",
       R"(invalid type: string "yes", expected a boolean)",
       {}},
      {"payload missing",
       R"({"logged_in":true})",
       "command set_menu_state missing required key payload",
       {}},
      {"payload null",
       R"({"payload":null})",
       "invalid type: null, expected struct MenuStatePayload",
       {}},
      {"payload a string",
       R"({"payload":"x"})",
       R"(invalid type: string "x", expected struct MenuStatePayload)",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& [id, item] : items_) item->clear();
    const auto answer = call("set_menu_state", parse_or_fail(c.args));
    if (c.error) {
      EXPECT_EQ(error_of(answer), kPrefix + *c.error);
      EXPECT_EQ(menu_calls(), 0u) << "a rejected payload changed the menu";
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(answer.value().is_null());
    for (const auto id : GATED_MENU_IDS) {
      SCOPED_TRACE(std::string(id));
      EXPECT_EQ(items_.at(std::string(id))->calls(),
                std::vector<bool>{c.enabled.count(std::string(id)) > 0});
    }
    EXPECT_THAT(items_.at("about_app")->calls(), ::testing::IsEmpty());
    EXPECT_THAT(items_.at("check_updates")->calls(), ::testing::IsEmpty());
  }
}

TEST_F(DispatcherTest, MissingStateIsReportedWithFieldAndCommand) {
  const auto menu = call("set_menu_state", parse_or_fail(R"({"payload":{"logged_in":true}})"));
  ASSERT_FALSE(menu);
  EXPECT_THAT(menu.error().message, HasSubstr("`items`"));
  EXPECT_THAT(menu.error().message, HasSubstr("`set_menu_state`"));

  const auto link = call("get_pending_deep_link");
  ASSERT_FALSE(link);
  EXPECT_THAT(link.error().message, HasSubstr("`state`"));
  EXPECT_THAT(link.error().message, HasSubstr("`get_pending_deep_link`"));
}

// ---- Window commands ---------------------------------------------------------------------------

TEST_F(DispatcherTest, ToggleMaximizeFlipsTheCallingWindowAndIsMaximizedReflectsIt) {
  auto& main = app_.backend->windows.at("main");
  for (const bool expected : {true, false, true}) {
    SCOPED_TRACE(expected);
    const auto toggled = call("window_toggle_maximize");
    ASSERT_TRUE(toggled) << toggled.error().message;
    EXPECT_EQ(toggled.value(), Json(expected));
    EXPECT_EQ(main.maximized, expected);
    const auto queried = call("window_is_maximized");
    ASSERT_TRUE(queried) << queried.error().message;
    EXPECT_EQ(queried.value(), Json(expected));
  }
  EXPECT_FALSE(app_.backend->windows.at("splashscreen").maximized);
}

TEST_F(DispatcherTest, CloseAndMinimizeActOnTheCallingWindowOnly) {
  ASSERT_TRUE(app_.handle().get_window("main")->show());
  struct Case {
    const char* command;
    const char* caller;
    const char* other;
  };
  const Case cases[] = {{"window_close", "main", "splashscreen"},
                        {"window_close", "splashscreen", "main"},
                        {"window_minimize", "main", "splashscreen"},
                        {"window_minimize", "splashscreen", "main"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.caller);
    for (auto& [label, w] : app_.backend->windows) {
      w.visible = true;
      w.minimized = false;
    }
    app_.backend->log.clear();

    // Arguments are not part of these commands: a label or anything else is ignored.
    const auto answer =
        call(c.command, parse_or_fail(R"({"label":"other","window":"main","x":1})"), c.caller);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(answer.value().is_null());

    const auto& caller = app_.backend->windows.at(c.caller);
    const auto& other = app_.backend->windows.at(c.other);
    if (std::string(c.command) == "window_close") {
      EXPECT_FALSE(caller.visible);
      EXPECT_FALSE(caller.minimized);
    } else {
      EXPECT_TRUE(caller.minimized);
    }
    EXPECT_TRUE(other.visible);
    EXPECT_FALSE(other.minimized);
    // Hidden, never closed: both windows are still alive.
    EXPECT_TRUE(app_.handle().get_window(c.caller).has_value());
    for (const auto& entry : app_.backend->log) {
      EXPECT_THAT(entry, ::testing::EndsWith(std::string(" ") + c.caller));
      EXPECT_THAT(entry, ::testing::Not(::testing::StartsWith("close ")));
    }
  }
}

TEST_F(DispatcherTest, FailingWindowOperationRejectsWithItsError) {
  struct Case {
    const char* command;
    WindowOp failing;
    const char* error;
  };
  const Case cases[] = {
      {"window_minimize", WindowOp::minimize, "minimize failed"},
      {"window_toggle_maximize", WindowOp::maximize, "maximize failed"},
      {"window_close", WindowOp::hide, "hide failed"},
      {"window_start_dragging", WindowOp::start_dragging, "start_dragging failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    app_.backend->failing_ops = {{"main", c.failing}};
    EXPECT_EQ(error_of(call(c.command)), c.error);
  }
  EXPECT_FALSE(app_.backend->windows.at("main").maximized);

  // A window gone before its call is served.
  app_.backend->failing_ops.clear();
  EXPECT_EQ(error_of(call("window_minimize", Json(Json::Object{}), "ghost")),
            "window not found: ghost");
}

// ---- Deep link and handover commands -----------------------------------------------------------

TEST_F(DispatcherTest, PendingDeepLinkIsTakenOnce) {
  ASSERT_TRUE(app_.handle().manage(PendingDeepLinkState{}));
  pending().park("tarn://jobs/42");

  const auto first = call("get_pending_deep_link");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first.value(), Json("tarn://jobs/42"));

  const auto second = call("get_pending_deep_link");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second.value().is_null());
}

TEST_F(DispatcherTest, FrontendReadySwapsOnceAndResolvesNullEachTime) {
  ASSERT_TRUE(app_.handle().manage(SplashSwapState{}));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto answer = call("frontend_ready");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(answer.value().is_null());
  }
  EXPECT_EQ(app_.backend->windows.count("splashscreen"), 0u);
  EXPECT_TRUE(app_.backend->windows.at("main").visible);
  EXPECT_EQ(std::count(app_.backend->log.begin(), app_.backend->log.end(), "show main"), 1);
}

// ---- Callers outside the shell's own content ---------------------------------------------------

TEST_F(DispatcherTest, NonLocalCallersAreRefusedBeforeAnyHandlerRuns) {
  manage_all_state();
  pending().park("tarn://parked");
  const Json args = parse_or_fail(R"({"payload":{"logged_in":true,"permissions":["jobs.read"]}})");
  for (const auto& name : kCommands) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(call(name, args, "main", "https://evil.example/")),
              "Command " + name + " not allowed by ACL");
  }
  EXPECT_THAT(app_.backend->log, ::testing::IsEmpty());
  EXPECT_EQ(app_.backend->windows.count("splashscreen"), 1u);
  EXPECT_FALSE(app_.backend->windows.at("main").visible);
  EXPECT_FALSE(app_.handle().state<SplashSwapState>().swapped.load());
  EXPECT_EQ(menu_calls(), 0u);
  EXPECT_EQ(pending().take(), std::optional<std::string>("tarn://parked"));
}

TEST_F(DispatcherTest, OnlyTheExactLocalOriginCountsAsLocal) {
  ASSERT_TRUE(app_.handle().manage(PendingDeepLinkState{}));
  pending().park("tarn://parked");
  const char* look_alikes[] = {"http://127.0.0.1:47311/",
                               "https://127.0.0.1:47310/",
                               "http://127.0.0.1:47310.evil.example/",
                               "http://user@evil.example/?http://127.0.0.1:47310/",
                               "http://127.0.0.1:47310@evil.example/",
                               "http://127.0.0.1/",
                               "http://localhost:47310/",
                               "null",
                               "about:blank",
                               "file:///index.html",
                               "/index.html",
                               ""};
  for (const std::string url : look_alikes) {
    SCOPED_TRACE("[" + url + "]");
    EXPECT_EQ(error_of(call("get_pending_deep_link", Json(Json::Object{}), "main", url)),
              "Command get_pending_deep_link not allowed by ACL");
  }

  const auto local = call("get_pending_deep_link", Json(Json::Object{}), "main",
                          "http://127.0.0.1:47310/any/path?q#f");
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ(local.value(), Json("tarn://parked"));
}

}  // namespace
}  // namespace tarn
