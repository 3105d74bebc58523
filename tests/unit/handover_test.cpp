// The splash-to-main handover: exactly once, by the page or by the fallback timer.

#include "lib/handover.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "bridge/dispatcher.hpp"
#include "fake/fake_backend.hpp"
#include "lib/setup.hpp"
#include "unit/log_capture.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testing::build_test_app;
using testing::call_command;

const char* kFallbackLine =
    "Splash \u2192 main swap fell back to timeout (frontend did not invoke frontend_ready within "
    "4s)";
const char* kLocal = "http://127.0.0.1:47310/index.html";

testing::TestApp shell_app(std::chrono::milliseconds fallback) {
  AppBuilder builder;
  builder.commands(add_shell_commands);
  builder.on_window_event(handle_window_event);
  builder.setup([fallback](const AppHandle& app) { return setup_app(app, fallback); });
  return build_test_app(std::move(builder));
}

long count(const std::vector<std::string>& log, const std::string& entry) {
  return std::count(log.begin(), log.end(), entry);
}

TEST(Handover, FrontendReadyClosesTheSplashThenShowsAndFocusesMain) {
  testing::LogCapture logs;
  auto app = shell_app(1h);
  app.backend->log.clear();
  auto answer = call_command(app, "main", kLocal, "frontend_ready");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer.value().is_null());
  EXPECT_EQ(app.backend->log,
            (std::vector<std::string>{"close splashscreen", "show main", "set_focus main"}));
  EXPECT_FALSE(app.handle().get_window("splashscreen"));
  EXPECT_TRUE(app.backend->windows["main"].visible);
}

TEST(Handover, HappensOnceWhateverComesLater) {
  testing::LogCapture logs;
  auto app = shell_app(30ms);
  ASSERT_TRUE(call_command(app, "main", kLocal, "frontend_ready"));
  (void)app.handle().get_window("main")->hide();
  app.backend->log.clear();
  // A second call, and the fallback's moment passing, change no window.
  ASSERT_TRUE(call_command(app, "main", kLocal, "frontend_ready"));
  app.backend->run_delayed();
  app.backend->pump();
  EXPECT_TRUE(app.backend->log.empty());
  EXPECT_FALSE(app.backend->windows["main"].visible);
  for (const auto& message : logs.messages()) EXPECT_NE(message, kFallbackLine);
}

// The fallback is a timer of the main loop, armed once at the end of setup: nothing waits on
// a thread of its own, and nothing happens before the loop's timer fires.
TEST(Handover, FallbackIsArmedOnTheMainLoopsTimerAtTheEndOfSetup) {
  testing::LogCapture logs;
  for (const auto delay : {kSplashFallbackDelay, std::chrono::milliseconds(20)}) {
    SCOPED_TRACE(delay.count());
    auto app = shell_app(delay);
    EXPECT_EQ(std::count(app.backend->delays.begin(), app.backend->delays.end(), delay), 1);
    app.backend->pump();
    EXPECT_FALSE(app.backend->windows["main"].visible);
    EXPECT_TRUE(app.handle().get_window("splashscreen"));
  }
  for (const auto& message : logs.messages()) EXPECT_NE(message, kFallbackLine);
}

TEST(Handover, FallbackWarnsThenHandsOverOnTheMainThread) {
  testing::LogCapture logs;
  auto app = shell_app(20ms);
  app.backend->log.clear();
  app.backend->run_delayed();
  EXPECT_TRUE(app.backend->windows["main"].visible);
  EXPECT_EQ(app.backend->log,
            (std::vector<std::string>{"close splashscreen", "show main", "set_focus main"}));
  const auto lines = logs.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, Level::warn);
  EXPECT_EQ(lines.back().target, "tarn_desktop_lib");
  EXPECT_EQ(lines.back().message, kFallbackLine);
  // Counted from the end of setup: the start line comes first.
  EXPECT_EQ(lines.front().message, "Tarn desktop started \u2014 version 1.0.1");

  // frontend_ready after the fallback resolves null and changes nothing.
  app.backend->log.clear();
  auto answer = call_command(app, "main", kLocal, "frontend_ready");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer.value().is_null());
  EXPECT_TRUE(app.backend->log.empty());
}

TEST(Handover, ManyClaimsAtOnceHandOverExactlyOnce) {
  auto app = shell_app(1h);
  app.backend->log.clear();
  std::vector<std::thread> claimers;
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    claimers.emplace_back([&] {
      swap_to_main(app.handle());
      ++done;
    });
  }
  ASSERT_TRUE(app.backend->pump_until([&] { return done == 8; }));
  for (auto& t : claimers) t.join();
  EXPECT_EQ(count(app.backend->log, "close splashscreen"), 1);
  EXPECT_EQ(count(app.backend->log, "show main"), 1);
  EXPECT_EQ(count(app.backend->log, "set_focus main"), 1);
}

TEST(Handover, ToleratesMissingWindowsAndFailedOperations) {
  auto app = shell_app(1h);
  app.backend->raise_window_event("splashscreen", WindowEvent::Kind::close_requested);
  app.backend->failing_ops.insert({"main", WindowOp::show});
  app.backend->log.clear();
  ASSERT_TRUE(call_command(app, "main", kLocal, "frontend_ready"));
  // No splash to close; focus is still attempted after the failed show.
  EXPECT_EQ(app.backend->log, (std::vector<std::string>{"show main", "set_focus main"}));
}

}  // namespace
}  // namespace tarn
