// Deep links on the fake backend: which candidates each route takes as links, the routes as the
// shell wires them, and the hand-off of a delivery (log line, parked slot, main window, page
// events).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "deep_links/deep_link_router.hpp"
#include "deep_links/pending_deep_link.hpp"
#include "fake/fake_backend.hpp"
#include "framework/log.hpp"
#include "services/deep_link/deep_link_service.hpp"

namespace tarn {
namespace {

using testing::build_test_app;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TestApp;

using Urls = std::vector<std::string>;

class CapturingSink final : public LogSink {
 public:
  void write(const LogRecord& record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(level_name(record.level)) + " " + std::string(record.target) +
                     " " + std::string(record.message));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string info_line(const std::string& message) {
  return "INFO tarn_desktop_lib " + message;
}

TestApp make_app() {
  return build_test_app(AppBuilder());
}

// An app without the shell's setup or window-event handler: a close request destroys a window.
// It holds the deep-link slot, records "deep-link" events and captures log lines at info.
class Shell {
 public:
  Shell() {
    install_log_sink(sink_, Level::info);
    (void)app.handle().manage(PendingDeepLinkState{});
    app.handle().listen("deep-link", [this](const Json& payload) {
      events.push_back(payload.is_string() ? payload.as_string() : "<" + payload.dump() + ">");
    });
  }
  ~Shell() { reset_log_sink(); }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  std::optional<std::string> take() { return app.handle().state<PendingDeepLinkState>().take(); }
  std::vector<std::string> lines() const { return sink_->lines(); }
  testing::FakeWindow& window(const std::string& label) { return app.backend->windows.at(label); }
  std::vector<std::string>& ops() { return app.backend->log; }

  void destroy_main() {
    app.backend->raise_window_event("main", WindowEvent::Kind::close_requested);
    ASSERT_FALSE(app.handle().get_window("main").has_value());
    ops().clear();
  }

  TestApp app = make_app();
  std::vector<std::string> events;

 private:
  std::shared_ptr<CapturingSink> sink_ = std::make_shared<CapturingSink>();
};

// The desktop's routes as the shell wires them at setup: a deep-link service started with
// `arguments` (program path first), the slot, and "deep-link" events recorded from setup on, so
// that a cold start's events are seen too. Log lines at info are captured from before the
// service starts.
class DesktopRoutes {
 public:
  explicit DesktopRoutes(Urls arguments) : app(build_test_app(builder(std::move(arguments)))) {}
  ~DesktopRoutes() { reset_log_sink(); }
  DesktopRoutes(const DesktopRoutes&) = delete;
  DesktopRoutes& operator=(const DesktopRoutes&) = delete;

  std::optional<std::string> take() { return app.handle().state<PendingDeepLinkState>().take(); }
  std::vector<std::string> lines() const { return sink_->lines(); }
  std::vector<std::string>& ops() { return app.backend->log; }
  const Urls& events() const { return *events_; }

 private:
  AppBuilder builder(Urls arguments) {
    install_log_sink(sink_, Level::info);
    AppBuilder builder;
    builder.service(std::make_unique<DeepLinkService>(testing::test_config().services.deep_link,
                                                      std::move(arguments)));
    builder.setup([events = events_](const AppHandle& app) -> Result<void> {
      app.manage(PendingDeepLinkState{});
      app.listen("deep-link", [events](const Json& payload) {
        events->push_back(payload.is_string() ? payload.as_string() : "<" + payload.dump() + ">");
      });
      route_desktop_deep_links(app, *app.service<DeepLinkService>());
      return {};
    });
    return builder;
  }

  std::shared_ptr<CapturingSink> sink_ = std::make_shared<CapturingSink>();
  std::shared_ptr<Urls> events_ = std::make_shared<Urls>();

 public:
  TestApp app;
};

TEST(SecondLaunch, ArgumentsBeginningWithTheSchemeAreDelivered) {
  struct Case {
    const char* name;
    Urls args;
    Urls urls;
  };
  const Case cases[] = {
      {"mixed arguments",
       {"/usr/bin/tarn-desktop", "--minimized", "tarn://a", "TARN://b", "https://x.example"},
       {"tarn://a"}},
      {"the bare scheme", {"/usr/bin/tarn-desktop", "tarn://"}, {"tarn://"}},
      {"two links in order",
       {"/usr/bin/tarn-desktop", "tarn://jobs/1", "--flag", "tarn://jobs/2"},
       {"tarn://jobs/1", "tarn://jobs/2"}},
      {"near misses",
       {"/usr/bin/tarn-desktop", "tarn:/", "tarn:", "tarn//x", " tarn://x", "xtarn://y"},
       {}},
      {"program path only looks like a link", {"tarn://program"}, {}},
      {"no arguments after the program path", {"/usr/bin/tarn-desktop"}, {}},
      {"no arguments at all", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell;
    ASSERT_FALSE(shell.window("main").visible);
    route_second_launch(shell.app.handle(), c.args, "/home/user");

    // Every second launch brings the main window forward, links or not.
    EXPECT_THAT(shell.ops(), ElementsAre("show main", "set_focus main"));
    EXPECT_TRUE(shell.window("main").visible);
    EXPECT_EQ(shell.events, c.urls);
    if (c.urls.empty()) {
      EXPECT_THAT(shell.lines(), IsEmpty());
      EXPECT_EQ(shell.take(), std::nullopt);
    } else {
      EXPECT_THAT(shell.lines(), ElementsAre(info_line("Deep link via single-instance: " +
                                                       std::to_string(c.urls.size()) + " url(s)")));
      EXPECT_EQ(shell.take(), c.urls.back());
    }
  }
}

// A link is bounded in bytes: one over the bound is refused with a warning and the others of
// the same launch still arrive.
TEST(SecondLaunch, ALinkOverTheBoundIsRefusedAndLogged) {
  const std::string longest = "tarn://jobs/" + std::string(kMaxDeepLinkBytes - 12, 'x');
  const std::string too_long = longest + "x";
  ASSERT_EQ(longest.size(), kMaxDeepLinkBytes);
  const std::string eight_mib = "tarn://jobs/" + std::string(8 * 1024 * 1024, 'x');

  Shell shell;
  route_second_launch(shell.app.handle(),
                      {"/usr/bin/tarn-desktop", too_long, "tarn://a", eight_mib, longest},
                      "/home/user");

  EXPECT_EQ(shell.events, (Urls{"tarn://a", longest}));
  EXPECT_EQ(shell.take(), longest);
  EXPECT_THAT(shell.lines(),
              ElementsAre("WARN deep_link deep link refused: 65537 bytes, more than 65536",
                          "WARN deep_link deep link refused: " + std::to_string(eight_mib.size()) +
                              " bytes, more than 65536",
                          info_line("Deep link via single-instance: 2 url(s)")));
}

TEST(HandOff, EachRouteLogsItsOwnLine) {
  struct Case {
    DeepLinkRoute route;
    Urls urls;
    const char* line;
  };
  const Case cases[] = {
      {DeepLinkRoute::cold_start, {"tarn://a"}, "Deep link via get_current (cold start): 1 url(s)"},
      {DeepLinkRoute::open_url,
       {"tarn://a", "tarn://b", "tarn://c"},
       "Deep link via on_open_url: 3 url(s)"},
      {DeepLinkRoute::single_instance,
       {"tarn://a", "tarn://b"},
       "Deep link via single-instance: 2 url(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Shell shell;
    hand_off_deep_links(shell.app.handle(), c.route, c.urls);
    EXPECT_THAT(shell.lines(), ElementsAre(info_line(c.line)));
    EXPECT_EQ(shell.events, c.urls);
  }
}

TEST(HandOff, ColdStartShowsHiddenMainAndDeliversEachLinkParkingTheLast) {
  Shell shell;
  ASSERT_FALSE(shell.window("main").visible);
  hand_off_deep_links(shell.app.handle(), DeepLinkRoute::cold_start, {"tarn://A", "tarn://B"});

  EXPECT_THAT(shell.lines(),
              ElementsAre(info_line("Deep link via get_current (cold start): 2 url(s)")));
  EXPECT_THAT(shell.ops(), ElementsAre("show main", "set_focus main"));
  EXPECT_TRUE(shell.window("main").visible);
  EXPECT_THAT(shell.events, ElementsAre("tarn://A", "tarn://B"));
  // The page of the main window gets one event script per link.
  const auto& scripts = shell.window("main").scripts;
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_THAT(scripts[0], ::testing::HasSubstr("\"tarn://A\""));
  EXPECT_THAT(scripts[1], ::testing::HasSubstr("\"tarn://B\""));

  EXPECT_EQ(shell.take(), std::optional<std::string>("tarn://B"));
  EXPECT_EQ(shell.take(), std::nullopt);
}

TEST(HandOff, SlotKeepsOnlyTheLastLinkOfTheLatestDelivery) {
  Shell shell;
  hand_off_deep_links(shell.app.handle(), DeepLinkRoute::cold_start, {"tarn://A", "tarn://B"});
  hand_off_deep_links(shell.app.handle(), DeepLinkRoute::open_url, {"tarn://C", "tarn://D"});
  EXPECT_THAT(shell.events, ElementsAre("tarn://A", "tarn://B", "tarn://C", "tarn://D"));
  EXPECT_EQ(shell.take(), std::optional<std::string>("tarn://D"));
  EXPECT_EQ(shell.take(), std::nullopt);
}

TEST(HandOff, EmptyDeliveryDoesNothing) {
  Shell shell;
  shell.app.handle().state<PendingDeepLinkState>().park("tarn://earlier");
  hand_off_deep_links(shell.app.handle(), DeepLinkRoute::open_url, {});
  EXPECT_THAT(shell.lines(), IsEmpty());
  EXPECT_THAT(shell.ops(), IsEmpty());
  EXPECT_THAT(shell.events, IsEmpty());
  EXPECT_EQ(shell.take(), std::optional<std::string>("tarn://earlier"));
}

TEST(HandOff, WithoutAMainWindowTheLinkIsOnlyParked) {
  Shell shell;
  shell.destroy_main();

  hand_off_deep_links(shell.app.handle(), DeepLinkRoute::open_url, {"tarn://A"});
  EXPECT_THAT(shell.lines(), ElementsAre(info_line("Deep link via on_open_url: 1 url(s)")));
  EXPECT_EQ(shell.take(), std::optional<std::string>("tarn://A"));

  route_second_launch(shell.app.handle(), {"/usr/bin/tarn-desktop", "tarn://B"}, "/");
  EXPECT_EQ(shell.take(), std::optional<std::string>("tarn://B"));

  EXPECT_THAT(shell.ops(), IsEmpty());
  EXPECT_THAT(shell.events, IsEmpty());
  EXPECT_THAT(shell.window("splashscreen").scripts, IsEmpty());
}

// One candidate through each route's real entry: the desktop's cold start (a launch argument),
// the desktop's Open while running, and a second launch's argument. The two desktop routes take
// any URL of the registered scheme, in any case; the second launch takes only arguments that
// begin byte for byte with "tarn://". Every route refuses a link over the bound with a warning,
// and a text that is no link of the route is dropped without one, whatever its length.
TEST(DeepLinkRoutes, EachRouteFiltersByItsOwnRuleAndAllByTheSameBound) {
  const std::string longest = "tarn://jobs/" + std::string(kMaxDeepLinkBytes - 12, 'x');
  ASSERT_EQ(longest.size(), kMaxDeepLinkBytes);
  const std::string refusal =
      "WARN deep_link deep link refused: " + std::to_string(kMaxDeepLinkBytes + 1) +
      " bytes, more than 65536";
  struct Case {
    std::string candidate;
    bool desktop_takes;
    bool second_launch_takes;
    bool desktop_warns;
    bool second_launch_warns;
  };
  const Case cases[] = {
      // Alike: a link of the scheme as the second launch spells it.
      {"tarn://jobs/1", true, true, false, false},
      {"tarn://", true, true, false, false},
      {longest, true, true, false, false},
      // Alike: not a link on any route.
      {"https://x.example/", false, false, false, false},
      {"xtarn://y", false, false, false, false},
      {" tarn://x", false, false, false, false},
      {"tarn//x", false, false, false, false},
      {"", false, false, false, false},
      // Alike: over the bound, refused with a warning.
      {longest + "x", false, false, true, true},
      {"https://x.example/" + std::string(kMaxDeepLinkBytes, 'x'), false, false, false, false},
      // Different: the scheme in another case, or without "//".
      {"TARN://jobs/1", true, false, false, false},
      {"Tarn://x", true, false, false, false},
      {"tarn:jobs/1", true, false, false, false},
      {"tarn:/x", true, false, false, false},
      {"TARN://" + longest.substr(7) + "x", false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate.substr(0, 40) + " (" + std::to_string(c.candidate.size()) + " bytes)");
    const auto taken = [](bool takes, const std::string& url) {
      return takes ? Urls{url} : Urls{};
    };
    const auto warnings = [&](bool warns) { return warns ? Urls{refusal} : Urls{}; };
    const auto warnings_in = [](const std::vector<std::string>& lines) {
      Urls found;
      for (const auto& line : lines) {
        if (line.starts_with("WARN ")) found.push_back(line);
      }
      return found;
    };
    {
      SCOPED_TRACE("cold start");
      DesktopRoutes routes({"/usr/bin/tarn-desktop", c.candidate});
      EXPECT_EQ(routes.events(), taken(c.desktop_takes, c.candidate));
      EXPECT_EQ(warnings_in(routes.lines()), warnings(c.desktop_warns));
    }
    {
      SCOPED_TRACE("open while running");
      DesktopRoutes routes({"/usr/bin/tarn-desktop"});
      routes.app.backend->raise_open({c.candidate});
      EXPECT_EQ(routes.events(), taken(c.desktop_takes, c.candidate));
      EXPECT_EQ(warnings_in(routes.lines()), warnings(c.desktop_warns));
    }
    {
      SCOPED_TRACE("second launch");
      Shell shell;
      route_second_launch(shell.app.handle(), {"/usr/bin/tarn-desktop", c.candidate}, "/");
      EXPECT_EQ(shell.events, taken(c.second_launch_takes, c.candidate));
      EXPECT_EQ(warnings_in(shell.lines()), warnings(c.second_launch_warns));
    }
  }
}

// Setup's wiring of the desktop's routes: the launch's own links are handed off as a cold start
// during setup, and a later Open as a link opened while running; each with its own line, the
// main window brought forward and the last link parked.
TEST(DeepLinkRoutes, TheDesktopsLinksAreHandedOffAsColdStartThenAsOpened) {
  DesktopRoutes routes({"/usr/bin/tarn-desktop", "tarn://A", "https://x.example/", "tarn://B"});
  EXPECT_THAT(routes.lines(),
              ElementsAre(info_line("Deep link via get_current (cold start): 2 url(s)")));
  EXPECT_THAT(routes.ops(), ElementsAre("show main", "set_focus main"));
  EXPECT_THAT(routes.events(), ElementsAre("tarn://A", "tarn://B"));
  EXPECT_EQ(routes.take(), std::optional<std::string>("tarn://B"));

  routes.ops().clear();
  routes.app.backend->raise_open({"mailto:x@y.example", "tarn://C", "Tarn://D"});
  EXPECT_THAT(routes.lines(),
              ElementsAre(info_line("Deep link via get_current (cold start): 2 url(s)"),
                          info_line("Deep link via on_open_url: 2 url(s)")));
  EXPECT_THAT(routes.ops(), ElementsAre("show main", "set_focus main"));
  EXPECT_THAT(routes.events(), ElementsAre("tarn://A", "tarn://B", "tarn://C", "Tarn://D"));
  EXPECT_EQ(routes.take(), std::optional<std::string>("Tarn://D"));

  // An Open without a link of the scheme hands nothing off.
  routes.ops().clear();
  routes.app.backend->raise_open({"https://only.example/"});
  EXPECT_THAT(routes.ops(), IsEmpty());
  EXPECT_EQ(routes.events().size(), 4u);
  EXPECT_EQ(routes.take(), std::nullopt);
}

// A launch without links of its own: setup hands nothing off and logs no line for it.
TEST(DeepLinkRoutes, AColdStartWithoutALinkDoesNothing) {
  DesktopRoutes routes({"/usr/bin/tarn-desktop", "--flag", "https://x.example/"});
  EXPECT_THAT(routes.lines(), IsEmpty());
  EXPECT_THAT(routes.ops(), IsEmpty());
  EXPECT_THAT(routes.events(), IsEmpty());
  EXPECT_EQ(routes.take(), std::nullopt);
}

}  // namespace
}  // namespace tarn
