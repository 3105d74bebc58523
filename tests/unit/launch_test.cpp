// Launches as the framework reports them: who is the running instance, what a later launch, a
// launcher's re-activation and the desktop's Open bring, and which links are this launch's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "deep_links/deep_link_router.hpp"
#include "fake/fake_backend.hpp"
#include "framework/app_core.hpp"
#include "services/deep_link/deep_link_service.hpp"
#include "services/single_instance/single_instance_service.hpp"
#include "unit/log_capture.hpp"

namespace tarn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// Collects what the service hands its second-launch callback, one entry per call in call order.
// The lambda from callback() holds a pointer to this object, so it must stay at its address and
// outlive the app that calls it.
struct Launches {
  std::vector<std::pair<Strings, std::string>> seen;
  SecondLaunchCallback callback() {
    return [this](const AppHandle&, const Strings& args, const std::string& cwd) {
      seen.emplace_back(args, cwd);
    };
  }
};

// An app with only the single-instance service, its backend in the given role.
struct RoleApp {
  // The role and forward status are set before build(), because a secondary launch is handed over
  // and refused inside the build. Tests look at `built` first: `backend` is only usable while that
  // holds an app.
  explicit RoleApp(LaunchRole role, int forward_status = 0) {
    auto owned = std::make_unique<testing::FakeBackend>();
    backend = owned.get();
    backend->role = role;
    backend->forward_status = forward_status;
    // Shares ownership of the counter, so a test can still read how often the launch was forwarded
    // after a failed build has destroyed the backend.
    forwarded = backend->forwarded;
    auto config = testing::test_app_config();
    (void)backend->init(config);
    AppBuilder builder;
    builder.service(std::make_unique<SingleInstanceService>(
        launches.callback(), [this](int code) { exits.push_back(code); }));
    built.emplace(builder.build(std::move(config), std::move(owned)));
    if (*built) backend->start(*built->value().handle().core());
  }
  // A failed build took the backend with it.
  ~RoleApp() {
    if (*built) backend->close_loop();
  }

  // Installed before the constructor body runs, so warnings logged during init, build and start
  // are captured.
  testing::LogCapture logs{Level::debug};
  Launches launches;
  std::vector<int> exits;
  std::shared_ptr<int> forwarded;
  testing::FakeBackend* backend = nullptr;
  // Declared last and so destroyed first: the app goes while the `launches` and `exits` its
  // callbacks write to still exist.
  std::optional<Result<App>> built;
};

TEST(SingleInstance, TheRunningInstanceTakesLaterLaunchesAndReActivations) {
  RoleApp app(LaunchRole::primary);
  ASSERT_TRUE(*app.built);
  app.backend->raise_second_launch({"/usr/bin/tarn-desktop", "tarn://jobs/1"}, "/home/user");
  app.backend->raise_activate();
  app.backend->raise_second_launch({"/usr/bin/tarn-desktop"}, "/tmp");

  ASSERT_EQ(app.launches.seen.size(), 3u);
  // Arguments arrive with the program path still in front, paired with the later launch's working
  // directory rather than this process's own.
  EXPECT_EQ(app.launches.seen[0], std::make_pair(Strings{"/usr/bin/tarn-desktop", "tarn://jobs/1"},
                                                 std::string("/home/user")));
  // A launcher starting the application again is a launch without arguments.
  EXPECT_EQ(app.launches.seen[1], std::make_pair(Strings{}, std::string()));
  EXPECT_EQ(app.launches.seen[2],
            std::make_pair(Strings{"/usr/bin/tarn-desktop"}, std::string("/tmp")));
  EXPECT_THAT(app.exits, IsEmpty());
  EXPECT_EQ(*app.forwarded, 0);
}

// Runs once with the running instance answering 0 and once with 1, so an exit code fixed at either
// value would fail one of the rounds. ElementsAre also demands that the exit callback ran exactly
// once.
TEST(SingleInstance, ALaterLaunchIsForwardedAndEndsWithTheRunningInstancesAnswer) {
  for (const int status : {0, 1}) {
    SCOPED_TRACE(status);
    RoleApp app(LaunchRole::secondary, status);
    EXPECT_FALSE(*app.built);  // no application is built for a launch that was handed over
    EXPECT_EQ(*app.forwarded, 1);
    EXPECT_THAT(app.exits, ElementsAre(status));
    EXPECT_THAT(app.launches.seen, IsEmpty());
  }
}

// A standalone launch builds like a primary one and neither forwards nor exits; the missing bus
// shows only in the log. Exactly one warning may appear, so a second one from any target fails the
// test as well.
TEST(SingleInstance, WithoutASessionBusTheLaunchRunsOnItsOwnWithOneWarning) {
  RoleApp app(LaunchRole::standalone);
  ASSERT_TRUE(*app.built);
  std::vector<std::string> warnings;
  for (const auto& line : app.logs.lines()) {
    if (line.level == Level::warn) warnings.push_back(line.target + ": " + line.message);
  }
  EXPECT_THAT(warnings, ElementsAre("single_instance: single-instance is unavailable: no session "
                                    "bus; this launch runs on its own"));
  EXPECT_THAT(app.exits, IsEmpty());
  EXPECT_EQ(*app.forwarded, 0);
}

// The deep-link service over a fake backend started with `arguments` and opened with `opened`.
struct LinkApp {
  // The arguments go to the service and the opened links to the backend's start, which are the two
  // routes by which a launch can bring links of its own.
  LinkApp(Strings arguments, Strings opened) {
    auto owned = std::make_unique<testing::FakeBackend>();
    backend = owned.get();
    auto config = testing::test_app_config();
    (void)backend->init(config);
    AppBuilder builder;
    builder.service(std::make_unique<DeepLinkService>(testing::test_config().services.deep_link,
                                                      std::move(arguments)));
    auto built = builder.build(std::move(config), std::move(owned));
    EXPECT_TRUE(built);
    app.emplace(std::move(built.value()));
    service = app->handle().service<DeepLinkService>();
    // Registered before start(), so an announcement made for the links that started the shell
    // would be recorded here. Registered later, the tests' check that nothing was announced would
    // prove nothing.
    service->on_open_url([this](const Strings& urls) { announced.push_back(urls); });
    backend->start(*app->handle().core(), opened);
  }
  ~LinkApp() { backend->close_loop(); }

  // Turns "no current links" into an empty list, so the case tables can write {} for it.
  Strings current() const {
    auto got = service->get_current();
    return got.value() ? *got.value() : Strings{};
  }

  testing::FakeBackend* backend = nullptr;
  std::optional<App> app;
  DeepLinkService* service = nullptr;
  // One entry per announcement, each holding that Open's links, so the grouping is checked along
  // with the links.
  std::vector<Strings> announced;
};

// The first argument is skipped even when it looks like a link. The scheme matches in either case
// and needs no slashes: TARN:b is kept as written, while https and mailto links are dropped
// without failing the rest.
TEST(DeepLinkService, TheLaunchsOwnLinksComeFromItsArgumentsOrTheOpenThatStartedIt) {
  struct Case {
    const char* name;
    Strings arguments;
    Strings opened;
    Strings current;
  } cases[] = {
      {"command line",
       {"/usr/bin/tarn-desktop", "tarn://a", "https://x.example/", "TARN:b"},
       {},
       {"tarn://a", "TARN:b"}},
      {"the program path is never a link", {"tarn://prog"}, {}, {}},
      {"D-Bus activation",
       {"/usr/bin/tarn-desktop", "--gapplication-service"},
       {"tarn://jobs/42", "mailto:x@y.example"},
       {"tarn://jobs/42"}},
      {"nothing", {"/usr/bin/tarn-desktop"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkApp app(c.arguments, c.opened);
    EXPECT_EQ(app.current(), c.current);
    // The links that started the shell are not also announced as opened while running.
    EXPECT_THAT(app.announced, IsEmpty());
  }
}

// However a link comes to the service, one longer than the bound is refused with a warning.
TEST(DeepLinkService, ALinkOverTheBoundIsRefusedOnEveryRoute) {
  const std::string longest = "tarn://jobs/" + std::string(kMaxDeepLinkBytes - 12, 'x');
  const std::string too_long = longest + "x";
  // The numbers are spelled out, so a change of kMaxDeepLinkBytes has to be made here too.
  const std::string refusal = "deep link refused: 65537 bytes, more than 65536";
  struct Case {
    const char* name;
    Strings arguments;
    Strings opened_at_launch;
    Strings opened_while_running;
    Strings current;
    // A list of announcements. The outer {} means that none was made, which is how an Open holding
    // only an oversize link must end: no announcement of an empty list.
    std::vector<Strings> announced;
  } cases[] = {
      {"command line", {"/usr/bin/tarn-desktop", too_long, longest}, {}, {}, {longest}, {}},
      {"D-Bus activation",
       {"/usr/bin/tarn-desktop", "--gapplication-service"},
       {longest, too_long},
       {},
       {longest},
       {}},
      {"Open while running",
       {"/usr/bin/tarn-desktop"},
       {},
       {too_long, "tarn://a"},
       {},
       {{"tarn://a"}}},
      {"Open of nothing but an oversize link", {"/usr/bin/tarn-desktop"}, {}, {too_long}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before the app, since links from the arguments or the starting Open may be refused
    // while LinkApp is being constructed.
    testing::LogCapture logs(Level::info);
    LinkApp app(c.arguments, c.opened_at_launch);
    if (!c.opened_while_running.empty()) app.backend->raise_open(c.opened_while_running);
    EXPECT_EQ(app.current(), c.current);
    EXPECT_EQ(app.announced, c.announced);
    std::vector<std::string> warnings;
    for (const auto& line : logs.lines()) {
      if (line.level == Level::warn) warnings.push_back(line.target + ": " + line.message);
    }
    // One warning per case: the link of exactly 65536 bytes, passed beside the oversize one in two
    // of the cases, must not cause a second.
    EXPECT_THAT(warnings, ElementsAre("deep_link: " + refusal));
  }
}

// The first Open gives one announcement with its two matching links in order, the second gives
// none. current() stays empty because links opened later do not become the launch's own.
TEST(DeepLinkService, OpenWhileRunningAnnouncesOnlyLinksOfTheScheme) {
  LinkApp app({"/usr/bin/tarn-desktop"}, {});
  app.backend->raise_open({"https://x.example/", "tarn://c", "Tarn://d"});
  app.backend->raise_open({"https://only.example/"});
  EXPECT_THAT(app.announced, ElementsAre(Strings{"tarn://c", "Tarn://d"}));
  EXPECT_THAT(app.current(), IsEmpty());
}

}  // namespace
}  // namespace tarn
