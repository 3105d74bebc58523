// Quitting: every page's leave check comes first, and a page whose user stays keeps the whole
// application running with nothing closed.

#include <gtest/gtest.h>

#include "fake/fake_backend.hpp"
#include "framework/leave_checks.hpp"

namespace tarn {
namespace {

using testing::build_test_app;

constexpr const char* kHome = "http://127.0.0.1:47310/index.html";

struct Answer {
  const char* page;
  bool leave;
};

// The round on its own: which pages are asked, in what order, and whether the quit goes on.
TEST(Quit, PagesAreAskedInTurnAndOneThatStaysEndsTheRound) {
  struct Case {
    const char* what;
    std::vector<std::string> asking;  // pages whose check waits for its user
    std::vector<Answer> answers;      // the users' answers, in the order they are given
    std::vector<std::string> asked;
    bool quits;
    bool still_asking;
  } cases[] = {
      {"no page asks", {}, {}, {"splashscreen", "main", "popup-1"}, true, false},
      {"one page asks, its user leaves",
       {"main"},
       {{"main", true}},
       {"splashscreen", "main", "popup-1"},
       true,
       false},
      {"one page asks and waits for its user", {"main"}, {}, {"splashscreen", "main"}, false, true},
      {"its user stays: the pages after it are not asked",
       {"main"},
       {{"main", false}},
       {"splashscreen", "main"},
       false,
       false},
      {"the last page's user stays",
       {"main", "popup-1"},
       {{"main", true}, {"popup-1", false}},
       {"splashscreen", "main", "popup-1"},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    std::map<std::string, std::function<void(bool)>> waiting;
    const std::set<std::string> asking(c.asking.begin(), c.asking.end());
    int quits = 0;
    LeaveChecks checks;
    ASSERT_TRUE(checks.start(
        {"splashscreen", "main", "popup-1"},
        [&](const std::string& label, std::function<void(bool)> answer) {
          asked.push_back(label);
          if (asking.count(label)) {
            waiting[label] = std::move(answer);
          } else {
            answer(true);
          }
        },
        [&] { ++quits; }));
    for (const auto& [page, leave] : c.answers) {
      ASSERT_TRUE(waiting.count(page));
      waiting[page](leave);
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(quits, c.quits ? 1 : 0);
    EXPECT_EQ(checks.asking(), c.still_asking);
  }
}

// A Quit pressed again while a page's dialog is up joins the round that asks: no page is asked
// twice and the application quits once. After a user stayed, the next Quit asks again.
TEST(Quit, AnotherQuitJoinsTheRoundAndAStayLetsTheNextOneAsk) {
  std::vector<std::string> asked;
  std::function<void(bool)> main_answer;
  int quits = 0;
  LeaveChecks checks;
  auto ask = [&](const std::string& label, std::function<void(bool)> answer) {
    asked.push_back(label);
    main_answer = std::move(answer);
  };
  ASSERT_TRUE(checks.start({"main"}, ask, [&] { ++quits; }));
  EXPECT_FALSE(checks.start({"main"}, ask, [&] { ++quits; }));
  EXPECT_EQ(asked.size(), 1u);

  auto stale = main_answer;
  main_answer(false);  // stay
  EXPECT_FALSE(checks.asking());
  ASSERT_TRUE(checks.start({"main"}, ask, [&] { ++quits; }));
  stale(true);  // an answer of the round that ended counts for nothing
  EXPECT_EQ(quits, 0);
  main_answer(true);
  main_answer(true);  // once per page
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(asked, (std::vector<std::string>{"main", "main"}));
}

// Through the application: the menu's and the tray's Quit ask every page the application shows,
// the windows pages opened included; "Stay" leaves every window as it was and the loop running.
TEST(Quit, TheQuitItemsAskEveryPageFirst) {
  AppConfig config = testing::test_app_config();
  auto app = build_test_app(AppBuilder(), config);
  auto& fake = *app.backend;
  const auto popup = fake.request_new_window("main", kHome, kHome).label;
  ASSERT_EQ(popup, "popup-1");
  fake.pages_that_ask = {"main"};
  fake.log.clear();

  fake.choose_quit();
  EXPECT_EQ(fake.leave_checks, (std::vector<std::string>{"splashscreen", "main"}));
  ASSERT_EQ(fake.leave_dialogs.size(), 1u);
  fake.choose_quit();  // pressed again while the dialog is up
  EXPECT_EQ(fake.leave_checks.size(), 2u);

  fake.leave_dialogs[0].second(false);  // "Stay"
  EXPECT_EQ(fake.quit_requests, 0);
  EXPECT_TRUE(fake.log.empty()) << fake.log.front();  // no window was closed, hidden or shown
  EXPECT_EQ(fake.windows.size(), 3u);

  fake.leave_checks.clear();
  fake.leave_dialogs.clear();
  fake.choose_quit();
  ASSERT_EQ(fake.leave_dialogs.size(), 1u);
  fake.leave_dialogs[0].second(true);  // "Leave"
  EXPECT_EQ(fake.leave_checks, (std::vector<std::string>{"splashscreen", "main", popup}));
  EXPECT_EQ(fake.quit_requests, 1);
}

}  // namespace
}  // namespace tarn
