// Bringing a window's page back: the retry schedule, failure episodes in the log, crashes, hangs.

#include "framework/load_recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "fake/fake_backend.hpp"
#include "framework/markup.hpp"
#include "log_capture.hpp"
#include "platform/gtk/gtk_resources.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testing::build_test_app;
using testing::LogCapture;

constexpr const char* kMain = "http://127.0.0.1:47310/index.html";
constexpr const char* kSplash = "http://127.0.0.1:47310/splashscreen.html";

PageHealth unreachable(const std::string& url = kMain) {
  return {PageHealth::Kind::unreachable, url, "the server refused the connection"};
}
PageHealth loaded(const std::string& url = kMain) {
  return {PageHealth::Kind::loaded, url};
}
PageHealth ended(ProcessEnd end, const std::string& url = kMain) {
  PageHealth event{PageHealth::Kind::process_ended, url};
  event.end = end;
  return event;
}

std::vector<LogCapture::Line> at_level(const LogCapture& log, Level level) {
  std::vector<LogCapture::Line> out;
  for (const auto& line : log.lines()) {
    if (line.level == level && line.target == "recovery") out.push_back(line);
  }
  return out;
}

TEST(RetrySchedule, DoublesFromTwoSecondsToAMinuteAndStartsOverAfterSuccess) {
  RetrySchedule schedule(RecoverySettings{}.first_retry, RecoverySettings{}.max_retry);
  const std::vector<Millis> expected = {2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  std::vector<Millis> got;
  for (std::size_t i = 0; i < expected.size(); ++i) got.push_back(schedule.next());
  EXPECT_EQ(got, expected);
  schedule.reset();
  EXPECT_EQ(schedule.next(), 2s);
  EXPECT_EQ(schedule.next(), 4s);
}

TEST(CrashPolicy, ReloadsOnceThenGivesUpOnASecondCrashWithinAMinute) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0{};
  struct Case {
    const char* name;
    std::vector<Millis> crashes;  // since t0
    std::vector<CrashAction> actions;
  } cases[] = {
      {"one crash", {0s}, {CrashAction::reload}},
      {"second within a minute", {0s, 59s}, {CrashAction::reload, CrashAction::offline}},
      {"second after a minute", {0s, 60s}, {CrashAction::reload, CrashAction::reload}},
      // After the user reloads, a crash soon after the last one is still a crash loop.
      {"third close to the second",
       {0s, 30s, 80s},
       {CrashAction::reload, CrashAction::offline, CrashAction::offline}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CrashPolicy policy(RecoverySettings{}.crash_window);
    std::vector<CrashAction> got;
    for (const auto at : c.crashes) got.push_back(policy.crashed(t0 + at));
    EXPECT_EQ(got, c.actions);
  }
}

TEST(PageMemoryLimit, IsAQuarterOfTheMachineBetweenOneAndFourGibibytes) {
  struct Case {
    std::uint64_t physical_mb;
    std::uint32_t limit_mb;
  } cases[] = {
      {512, 512},      // a small machine: all of it rather than more than it has
      {2048, 1024},    // the floor
      {8192, 2048},    // a quarter
      {16384, 4096},   // the ceiling
      {131072, 4096},  // a large machine: leaking past 4 GiB is still leaking
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_memory_limit_mb(c.physical_mb), c.limit_mb) << c.physical_mb;
  }
}

// The page as the program shows it: the template compiled into the program, filled.
std::string shown_offline_page(const OfflinePage& page, std::string_view retry_url) {
  return offline_page_html(gtk::offline_page_template(), page, retry_url);
}

TEST(OfflinePage, IsOneInertDocumentWithTheTextsEscaped) {
  const OfflinePage page{"Tarn <down>", "a & b \"quoted\"", "09:15:02", "Try again"};
  const std::string html = shown_offline_page(page, "tarn-shell:retry");
  EXPECT_NE(html.find("Tarn &lt;down&gt;"), std::string::npos);
  EXPECT_NE(html.find("a &amp; b &quot;quoted&quot;"), std::string::npos);
  EXPECT_NE(html.find("09:15:02"), std::string::npos);
  EXPECT_NE(html.find("href=\"tarn-shell:retry\">Try again</a>"), std::string::npos);
  EXPECT_EQ(html.find("<down>"), std::string::npos);
  // Every placeholder of the template is one the page fills.
  EXPECT_EQ(html.find("{{"), std::string::npos);
  // Nothing runs and nothing is fetched: it must work with the server and the bridge gone.
  for (const char* absent : {"<script", "src=", "http:", "https:", "@import", "url("}) {
    EXPECT_EQ(html.find(absent), std::string::npos) << absent;
  }
}

// Each text lands in its own place, escaped as markup, with markup's every special character.
TEST(OfflinePage, PlacesEachTextEscapedWhereItBelongs) {
  const std::string hostile = "<b>&\"'{{title}}";
  const std::string escaped = "&lt;b&gt;&amp;&quot;&apos;{{title}}";
  const OfflinePage plain{"T", "M", "W", "B"};
  struct Case {
    const char* what;
    OfflinePage page;
    std::string retry_url;
    std::vector<std::string> expected;
  } cases[] = {
      {"title",
       {hostile, "M", "W", "B"},
       "r",
       {"<title>" + escaped + "</title>", "<h1>" + escaped + "</h1>"}},
      {"message", {"T", hostile, "W", "B"}, "r", {"<p>" + escaped + "</p>"}},
      {"attempted at", {"T", "M", hostile, "B"}, "r", {"Last attempt: " + escaped + "</p>"}},
      {"button", {"T", "M", "W", hostile}, "r", {"href=\"r\">" + escaped + "</a>"}},
      {"retry URL", plain, hostile, {"href=\"" + escaped + "\">B</a>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string html = shown_offline_page(c.page, c.retry_url);
    for (const auto& part : c.expected) EXPECT_NE(html.find(part), std::string::npos) << part;
    EXPECT_EQ(html.find("<b>"), std::string::npos);
  }
}

TEST(MarkupTemplate, FillsNamedPlaceholdersOnceAndLeavesTheRest) {
  const MarkupValue values[] = {{"a", "1<"}, {"b", "{{a}}"}, {"empty", ""}};
  struct Case {
    const char* markup;
    const char* filled;
  } cases[] = {
      {"", ""},
      {"no placeholders", "no placeholders"},
      {"{{a}}", "1&lt;"},
      {"<i>{{a}}</i>{{a}}", "<i>1&lt;</i>1&lt;"},  // every occurrence
      {"{{a}}{{b}}", "1&lt;{{a}}"},                // a value is never filled again
      {"[{{empty}}]", "[]"},
      {"{{unknown}} {{a}}", "{{unknown}} 1&lt;"},  // left as written
      {"{{{{a}}}}", "{{1&lt;}}"},
      {"{{a} {{a", "{{a} {{a"},  // unclosed
      {"{{ a }}", "{{ a }}"},    // names are exact
      {"}}{{a}}{{", "}}1&lt;{{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    EXPECT_EQ(filled_markup_template(c.markup, values), c.filled);
  }
}

// Through the framework, as the backend reports it.
class RecoveryOnTheApp : public ::testing::Test {
 public:
  LogCapture log{Level::debug};
  testing::TestApp app = build_test_app(AppBuilder());
  testing::FakeBackend& backend = *app.backend;

  void report(const std::string& label, const PageHealth& event) {
    backend.raise_page_health(label, event);
  }
  std::vector<std::string> take_actions() { return std::exchange(backend.page_actions, {}); }
};

TEST_F(RecoveryOnTheApp, RetriesOnTheBackoffScheduleWithOneWarnAndOneInfoPerEpisode) {
  std::vector<Millis> delays;
  for (int attempt = 0; attempt < 7; ++attempt) {
    report("main", unreachable());
    EXPECT_EQ(take_actions(), std::vector<std::string>{"offline main Try again"});
    delays.push_back(backend.delays.back());
    backend.run_delayed();
    EXPECT_EQ(take_actions(), std::vector<std::string>{std::string("load main ") + kMain});
  }
  EXPECT_EQ(delays, (std::vector<Millis>{2s, 4s, 8s, 16s, 32s, 60s, 60s}));
  EXPECT_EQ(backend.offline_pages["main"].button, "Try again");
  EXPECT_FALSE(backend.offline_pages["main"].attempted_at.empty());

  ASSERT_EQ(at_level(log, Level::warn).size(), 1u);
  EXPECT_NE(at_level(log, Level::warn)[0].message.find("the server refused the connection"),
            std::string::npos);
  EXPECT_TRUE(at_level(log, Level::info).empty());

  report("main", loaded());
  report("main", loaded());
  ASSERT_EQ(at_level(log, Level::info).size(), 1u);
  EXPECT_NE(at_level(log, Level::info)[0].message.find("reachable again"), std::string::npos);

  // A new episode starts the schedule over and is logged again.
  report("main", unreachable());
  EXPECT_EQ(backend.delays.back(), 2s);
  EXPECT_EQ(at_level(log, Level::warn).size(), 2u);
}

TEST_F(RecoveryOnTheApp, ARetryOvertakenByConnectivityOrSuccessIsNotMadeTwice) {
  report("main", unreachable());
  take_actions();
  // The network comes back: at once, and the scheduled attempt is void.
  report("main", {PageHealth::Kind::online});
  EXPECT_EQ(take_actions(), std::vector<std::string>{std::string("load main ") + kMain});
  backend.run_delayed();
  EXPECT_TRUE(take_actions().empty());

  // The button does the same; a window that is not offline ignores both.
  report("main", unreachable());
  take_actions();
  report("main", {PageHealth::Kind::retry_requested});
  EXPECT_EQ(take_actions(), std::vector<std::string>{std::string("load main ") + kMain});
  report("main", loaded());
  backend.run_delayed();  // the void retry and the first ping's timer
  report("main", {PageHealth::Kind::online});
  report("main", {PageHealth::Kind::retry_requested});
  EXPECT_TRUE(take_actions().empty());
}

TEST_F(RecoveryOnTheApp, OneEpisodeSpansTheWindowsAndTheirRecoveryTogether) {
  report("splashscreen", unreachable(kSplash));
  report("main", unreachable());
  take_actions();
  EXPECT_EQ(at_level(log, Level::warn).size(), 1u);

  report("main", loaded());
  // The server answers: the splash does not wait for its own timer.
  EXPECT_EQ(take_actions(), std::vector<std::string>{std::string("load splashscreen ") + kSplash});
  // The episode lasts while a window still fails: a server that answers one page with an error
  // and another with the page is not "reachable again" until both load.
  EXPECT_TRUE(at_level(log, Level::info).empty());
  report("splashscreen", unreachable(kSplash));
  report("splashscreen", loaded(kSplash));
  EXPECT_EQ(at_level(log, Level::warn).size(), 1u);
  EXPECT_EQ(at_level(log, Level::info).size(), 1u);

  // A window that closes while failing leaves the episode to the others.
  report("splashscreen", unreachable(kSplash));
  report("main", unreachable());
  backend.raise_window_event("splashscreen", WindowEvent::Kind::destroyed);
  report("main", loaded());
  EXPECT_EQ(at_level(log, Level::warn).size(), 2u);
  EXPECT_EQ(at_level(log, Level::info).size(), 2u);
}

TEST_F(RecoveryOnTheApp, ACrashReloadsTheDocumentItShowedAndWarnsWithTheReason) {
  const std::string jobs = "http://127.0.0.1:47310/jobs/42";
  report("main", loaded(jobs));
  report("main", ended(ProcessEnd::memory_limit, jobs));
  EXPECT_EQ(take_actions(), std::vector<std::string>{"load main " + jobs});
  const auto warns = at_level(log, Level::warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].message.find("too much memory"), std::string::npos);

  // A second within the minute: the offline page, and nothing more until the user asks.
  report("main", ended(ProcessEnd::crashed, jobs));
  EXPECT_EQ(take_actions(), std::vector<std::string>{"offline main Reload"});
  EXPECT_EQ(at_level(log, Level::warn).size(), 2u);
  backend.run_delayed();
  report("main", {PageHealth::Kind::online});
  EXPECT_TRUE(take_actions().empty());
  report("main", {PageHealth::Kind::retry_requested});
  EXPECT_EQ(take_actions(), std::vector<std::string>{"load main " + jobs});

  // The shell's own end of a stuck process is followed by its own reload: nothing here.
  report("main", ended(ProcessEnd::requested, jobs));
  EXPECT_TRUE(take_actions().empty());
}

TEST_F(RecoveryOnTheApp, APageThatNeverShowedTheApplicationIsReloadedFromItsWindowsURL) {
  // The process died before any document committed, or under the offline page: the window's own
  // URL, never the offline page's.
  report("main", ended(ProcessEnd::crashed, ""));
  EXPECT_EQ(take_actions(), std::vector<std::string>{std::string("load main ") + kMain});
  report("splashscreen", unreachable(kSplash));
  take_actions();
  report("splashscreen", ended(ProcessEnd::crashed, "about:blank"));
  EXPECT_EQ(take_actions(), std::vector<std::string>{std::string("load splashscreen ") + kSplash});
}

TEST_F(RecoveryOnTheApp, AStuckPageGetsThePromptOnceAndReloadEndsItsProcess) {
  report("main", loaded());
  ASSERT_EQ(backend.pings.size(), 1u);
  EXPECT_EQ(backend.pings[0].first, "main");
  // Answered in time: no prompt; the next ping follows after the interval.
  backend.pings[0].second();
  backend.run_delayed();  // the first ping's grace and the interval
  EXPECT_TRUE(backend.message_dialogs.empty());
  ASSERT_EQ(backend.pings.size(), 2u);

  // Not answered within the grace: the prompt, once, also when the engine says so too.
  report("main", {PageHealth::Kind::unresponsive});
  EXPECT_EQ(backend.pings.size(), 2u);  // the ping out already watches
  backend.run_delayed();
  report("main", {PageHealth::Kind::unresponsive});
  ASSERT_EQ(backend.message_dialogs.size(), 1u);
  const auto options = backend.message_dialogs[0].options;
  EXPECT_EQ(options.parent_label, "main");
  EXPECT_EQ(options.ok_label, "Reload");
  EXPECT_EQ(options.cancel_label, "Wait");

  // Wait: watched again, and asked again when it stays stuck.
  backend.message_dialogs[0].done(false);
  EXPECT_TRUE(take_actions().empty());
  ASSERT_EQ(backend.pings.size(), 3u);
  backend.run_delayed();
  ASSERT_EQ(backend.message_dialogs.size(), 2u);

  backend.message_dialogs[1].done(true);
  EXPECT_EQ(take_actions(),
            (std::vector<std::string>{"end main", std::string("load main ") + kMain}));
  // The dead process's late answer and timers do not prompt for the new one.
  backend.pings.back().second();
  backend.run_delayed();
  EXPECT_EQ(backend.message_dialogs.size(), 2u);
}

TEST_F(RecoveryOnTheApp, TheEnginesNoticeOfAnUnresponsivePageWaitsForAPingFirst) {
  report("main", {PageHealth::Kind::unresponsive});
  EXPECT_TRUE(backend.message_dialogs.empty());
  ASSERT_EQ(backend.pings.size(), 1u);
  backend.pings[0].second();  // it answers: merely busy
  backend.run_delayed();
  EXPECT_TRUE(backend.message_dialogs.empty());
  backend.run_delayed();  // the next ping is not answered
  EXPECT_EQ(backend.message_dialogs.size(), 1u);
}

// Modal UI the page waits on: a print dialog, a file chooser, an alert, a permission prompt.
TEST_F(RecoveryOnTheApp, TheHangWatchPausesWhileThePageWaitsOnItsUserAndResumesAfter) {
  const PageHealth opened{PageHealth::Kind::awaiting_user};
  const PageHealth answered{PageHealth::Kind::user_answered};
  report("main", loaded());
  ASSERT_EQ(backend.pings.size(), 1u);

  // The print dialog opens with a ping out; a permission prompt opens over it.
  report("main", opened);
  report("main", opened);
  for (int grace = 0; grace < 4; ++grace) backend.run_delayed();
  report("main", {PageHealth::Kind::unresponsive});  // the engine's notice as well
  backend.run_delayed();
  // The ping out when it opened answers late: no new cycle starts from it while paused.
  backend.pings[0].second();
  backend.run_delayed();
  EXPECT_TRUE(backend.message_dialogs.empty());
  EXPECT_EQ(backend.pings.size(), 1u);

  // One of the two is answered: still waiting on the other.
  report("main", answered);
  backend.run_delayed();
  EXPECT_EQ(backend.pings.size(), 1u);
  EXPECT_TRUE(backend.message_dialogs.empty());

  // The last one goes: watched again at once, and a page that then stays stuck is prompted.
  report("main", answered);
  ASSERT_EQ(backend.pings.size(), 2u);
  EXPECT_EQ(backend.pings[1].first, "main");
  backend.run_delayed();
  EXPECT_EQ(backend.message_dialogs.size(), 1u);
}

TEST_F(RecoveryOnTheApp, AnAnswerWithoutADialogDoesNotOutlastTheNextDialog) {
  report("main", loaded());
  backend.pings[0].second();
  // A stray answer (a dialog of a window's page that was replaced meanwhile) counts for nothing:
  // the next dialog still pauses the watch, and its answer resumes it.
  report("main", {PageHealth::Kind::user_answered});
  report("main", {PageHealth::Kind::awaiting_user});
  for (int grace = 0; grace < 3; ++grace) backend.run_delayed();
  EXPECT_EQ(backend.pings.size(), 1u);
  EXPECT_TRUE(backend.message_dialogs.empty());
  report("main", {PageHealth::Kind::user_answered});
  EXPECT_EQ(backend.pings.size(), 2u);
  // A window whose page never loaded is not watched because a dialog went.
  report("splashscreen", {PageHealth::Kind::awaiting_user});
  report("splashscreen", {PageHealth::Kind::user_answered});
  EXPECT_EQ(backend.pings.size(), 2u);
}

// A loaded page whose first ping goes unanswered: the prompt is up. Gives that ping's answer.
std::function<void()> stuck_with_prompt(RecoveryOnTheApp& t) {
  t.report("main", loaded());
  auto ping_out = t.backend.pings.back().second;
  t.backend.run_delayed();
  return ping_out;
}

TEST_F(RecoveryOnTheApp, APromptWhosePageAnswersAgainClosesItself) {
  auto late_answer = stuck_with_prompt(*this);
  ASSERT_EQ(backend.message_dialogs.size(), 1u);
  const std::string tag = backend.message_dialogs[0].options.tag;
  EXPECT_FALSE(tag.empty());
  const auto pings = backend.pings.size();

  late_answer();
  EXPECT_EQ(backend.closed_dialog_tags, std::vector<std::string>{tag});
  // Closing answers it "Wait" on its way out, which is no answer: no extra ping, no reload.
  EXPECT_EQ(backend.pings.size(), pings);
  EXPECT_TRUE(take_actions().empty());
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const LogCapture::Line& line) {
                            return line.level == Level::info &&
                                   line.message.find("closing the prompt") != std::string::npos;
                          }),
            1);

  // Watched on as before, and asked again as a new question when it gets stuck again.
  backend.run_delayed();
  ASSERT_EQ(backend.pings.size(), pings + 1);
  backend.run_delayed();
  EXPECT_EQ(backend.message_dialogs.size(), 2u);
}

TEST_F(RecoveryOnTheApp, APromptIsClosedWhenThePageOpensADialogItWaitsOn) {
  stuck_with_prompt(*this);
  ASSERT_EQ(backend.message_dialogs.size(), 1u);
  const auto pings = backend.pings.size();
  report("main", {PageHealth::Kind::awaiting_user});
  EXPECT_EQ(backend.closed_dialog_tags,
            std::vector<std::string>{backend.message_dialogs[0].options.tag});
  backend.run_delayed();
  backend.run_delayed();
  EXPECT_EQ(backend.pings.size(), pings);
  EXPECT_EQ(backend.message_dialogs.size(), 1u);
  report("main", {PageHealth::Kind::user_answered});
  EXPECT_EQ(backend.pings.size(), pings + 1);
}

TEST(RecoveryTexts, NameTheConfiguredProduct) {
  EXPECT_EQ(unreachable_page("Fieldwork", "refused", "09:00").title,
            "Fieldwork cannot reach its server");
  EXPECT_NE(unreachable_page("Fieldwork", "refused", "09:00").message.find("Fieldwork keeps"),
            std::string::npos);
  EXPECT_EQ(crashed_page("Fieldwork", "crashed", "09:00").title, "Fieldwork stopped working");

  AppConfig config = testing::test_app_config();
  config.product_name = "Fieldwork";
  testing::TestApp app = build_test_app(AppBuilder(), config);
  app.backend->raise_page_health("main", loaded());
  app.backend->run_delayed();
  app.backend->raise_page_health("main", {PageHealth::Kind::unresponsive});
  ASSERT_EQ(app.backend->message_dialogs.size(), 1u);
  EXPECT_EQ(app.backend->message_dialogs[0].options.title, "Fieldwork is not responding");
}

TEST_F(RecoveryOnTheApp, AClosedWindowIsLeftAlone) {
  report("splashscreen", unreachable(kSplash));
  take_actions();
  backend.raise_window_event("splashscreen", WindowEvent::Kind::destroyed);
  backend.run_delayed();
  EXPECT_TRUE(take_actions().empty());
}

}  // namespace
}  // namespace tarn
