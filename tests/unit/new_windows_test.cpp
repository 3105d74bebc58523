// Windows pages ask for: which become windows of the shell, and what such a window may do.

#include "framework/new_windows.hpp"

#include <gtest/gtest.h>

#include "fake/fake_backend.hpp"

namespace tarn {
namespace {

using testing::build_test_app;
using testing::call_command;

constexpr const char* kOrigin = "http://127.0.0.1:47310";
constexpr const char* kHome = "http://127.0.0.1:47310/index.html";
constexpr const char* kSignIn = "https://login.tarn.example";

TEST(NewWindows, OnlyTheApplicationsDocumentOpensShellWindows) {
  const NavigationPolicy policy{std::string(kOrigin) + "/", {kSignIn}};
  struct Case {
    const char* what;
    const char* document;
    const char* url;
    const char* referrer;
    bool shell_window;
  } cases[] = {
      {"a page of the application", kHome, "http://127.0.0.1:47310/jobs/7", kHome, true},
      {"a referrer cut to its origin", kHome, "http://127.0.0.1:47310/jobs/7",
       "http://127.0.0.1:47310/", true},
      {"origins compared parsed", kHome, "HTTP://127.0.0.1:47310/x", "http://user@127.0.0.1:47310/",
       true},
      {"the sign-in provider's popup", kHome, "https://login.tarn.example/authorize?x=1", kHome,
       true},
      {"another web site", kHome, "https://docs.tarn.example/help", kHome, false},
      {"another port", kHome, "http://127.0.0.1:47311/jobs/7", kHome, false},
      {"a frame of another origin", kHome, "http://127.0.0.1:47310/jobs/7",
       "http://127.0.0.1:47330/attack.html", false},
      {"a frame that hides its referrer", kHome, "http://127.0.0.1:47310/jobs/7", "", false},
      {"an opaque referrer", kHome, "http://127.0.0.1:47310/jobs/7", "null", false},
      {"a window showing the sign-in page", "https://login.tarn.example/authorize",
       "http://127.0.0.1:47310/done", kHome, false},
      {"a window showing another site", "https://evil.example/", "http://127.0.0.1:47310/x",
       "http://127.0.0.1:47310/", false},
      {"a window with no document yet", "", "http://127.0.0.1:47310/x", kHome, false},
      {"a blank window", kHome, "about:blank", kHome, false},
      {"inline content", kHome, "data:text/html,<p>x</p>", kHome, false},
      {"script", kHome, "javascript:alert(1)", kHome, false},
      {"a file", kHome, "file:///etc/passwd", kHome, false},
      {"mail", kHome, "mailto:support@tarn.example", kHome, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(opens_shell_window(policy, {"main", c.document, c.url, c.referrer}), c.shell_window);
  }
}

TEST(NewWindows, AGestureOpensOneWindowAndSendsOneURLAway) {
  using Verdict = NewWindowDecision::Verdict;
  const NavigationPolicy policy{std::string(kOrigin) + "/", {kSignIn}};
  constexpr const char* kPage = "http://127.0.0.1:47310/jobs/7";
  constexpr const char* kDocs = "https://docs.tarn.example/help";
  constexpr const char* kWidget = "http://127.0.0.1:47313/";
  struct Case {
    const char* what;
    const char* url;
    const char* referrer;
    WindowGesture gesture;
    bool may_hand_out;
    std::size_t open;
    Verdict verdict;
  } cases[] = {
      {"a click in the page", kPage, kHome, WindowGesture::fresh, true, 0, Verdict::shell_window},
      {"the last window there is room for", kPage, kHome, WindowGesture::fresh, false,
       kMaxPageWindows - 1, Verdict::shell_window},
      {"one window too many", kPage, kHome, WindowGesture::fresh, true, kMaxPageWindows,
       Verdict::drop},
      {"a second window for one click", kPage, kHome, WindowGesture::spent, true, 0, Verdict::drop},
      {"no gesture", kPage, kHome, WindowGesture::none, true, 0, Verdict::drop},
      // A sandboxed frame names the page as its referrer: where the click landed tells.
      {"a click in a sandboxed frame", kPage, kHome, WindowGesture::elsewhere, true, 0,
       Verdict::hand_out},
      {"a click in a sandboxed frame that sent a URL away already", kPage, kHome,
       WindowGesture::elsewhere, false, 0, Verdict::drop},
      {"a widget of another origin", kPage, kWidget, WindowGesture::fresh, true, 0,
       Verdict::hand_out},
      {"another web site", kDocs, kHome, WindowGesture::fresh, true, 0, Verdict::hand_out},
      {"another web site, the gesture's URL sent away already", kDocs, kHome, WindowGesture::fresh,
       false, 0, Verdict::drop},
      {"another web site, windows full", kDocs, kHome, WindowGesture::fresh, true, kMaxPageWindows,
       Verdict::hand_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NewWindowRequest request{"main", kHome, c.url, c.referrer};
    request.gesture = c.gesture;
    request.may_hand_out = c.may_hand_out;
    const auto decision = decide_new_window(policy, request, c.open);
    EXPECT_EQ(decision.verdict, c.verdict);
    EXPECT_EQ(decision.why.empty(), c.verdict != Verdict::drop);
  }
}

AppConfig config_with_sign_in() {
  AppConfig config = testing::test_app_config();
  config.extra_navigation_origins = {kSignIn};
  return config;
}

TEST(NewWindows, ShellWindowsGetLabelsNeverUsedBefore) {
  auto app = build_test_app(AppBuilder(), config_with_sign_in());
  const std::string page = std::string(kOrigin) + "/jobs/7";
  auto first = app.backend->request_new_window("main", kHome, page);
  auto second = app.backend->request_new_window("main", kHome, "https://login.tarn.example/a");
  EXPECT_EQ(first.outcome, NewWindow::Outcome::shell_window);
  EXPECT_EQ(first.label, "popup-1");
  EXPECT_EQ(second.outcome, NewWindow::Outcome::shell_window);
  EXPECT_EQ(second.label, "popup-2");
  app.backend->raise_window_event("popup-1", WindowEvent::Kind::close_requested);
  EXPECT_EQ(app.backend->request_new_window("main", kHome, page).label, "popup-3");
  EXPECT_TRUE(app.backend->opened_externally.empty());
  // They are not windows of the set.
  EXPECT_FALSE(app.handle().get_window("popup-2"));
}

TEST(NewWindows, PagesHaveAFewWindowsOpenAtMost) {
  auto app = build_test_app(AppBuilder(), config_with_sign_in());
  for (std::size_t i = 0; i < kMaxPageWindows; ++i) {
    ASSERT_EQ(app.backend->request_new_window("main", kHome, kHome).outcome,
              NewWindow::Outcome::shell_window);
  }
  const auto refused = app.backend->request_new_window("main", kHome, kHome);
  EXPECT_EQ(refused.outcome, NewWindow::Outcome::dropped);
  EXPECT_EQ(refused.why, "too many windows open");
  EXPECT_TRUE(app.backend->opened_externally.empty());

  // One closes: there is room for one more.
  app.backend->raise_window_event("popup-3", WindowEvent::Kind::close_requested);
  EXPECT_EQ(app.backend->request_new_window("main", kHome, kHome).outcome,
            NewWindow::Outcome::shell_window);
  EXPECT_EQ(app.backend->request_new_window("main", kHome, kHome).outcome,
            NewWindow::Outcome::dropped);
}

// A capability whose window patterns match any label still gives a page's window nothing.
TEST(NewWindows, APagesWindowHoldsNoGrant) {
  AppConfig config = config_with_sign_in();
  for (auto& [key, grants] : config.grants.allowed) {
    for (auto& grant : grants) grant.windows.push_back("*");
  }
  auto app = build_test_app(AppBuilder(), config);
  const auto popup = app.backend->request_new_window("main", kHome, kHome).label;
  ASSERT_EQ(popup, "popup-1");

  for (const char* command : {"plugin:app|version", "plugin:event|listen", "plugin:window|close",
                              "plugin:opener|open_url", "get_pending_deep_link"}) {
    SCOPED_TRACE(command);
    const auto answer = call_command(app, popup, kHome, command);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, std::string("Command ") + command + " not allowed by ACL");
  }
  // The same patterns let the same call through from the set's windows and from another label.
  EXPECT_TRUE(call_command(app, "main", kHome, "plugin:app|version"));
  EXPECT_TRUE(call_command(app, "popup-9", kHome, "plugin:app|version"));
}

// Closing a page's window never reaches the shell's window handlers: they may hide a window
// instead of closing it or quit when one closes, and the window goes.
TEST(NewWindows, APagesWindowClosesWithoutTheHandlers) {
  AppBuilder builder;
  auto heard = std::make_shared<std::vector<std::string>>();
  builder.on_window_event([heard](const Window& window, WindowEvent& event) {
    heard->push_back(window.label());
    if (event.kind == WindowEvent::Kind::close_requested) event.prevent_close();
  });
  auto app = build_test_app(std::move(builder));
  const auto popup = app.backend->request_new_window("main", kHome, kHome).label;
  app.backend->raise_window_event(popup, WindowEvent::Kind::focused);
  app.backend->raise_window_event(popup, WindowEvent::Kind::close_requested);

  EXPECT_FALSE(app.backend->windows.count(popup));
  EXPECT_TRUE(heard->empty());
  EXPECT_EQ(app.backend->quit_requests, 0);
  // The set's windows are still heard, and kept open as their handler says.
  app.backend->raise_window_event("main", WindowEvent::Kind::close_requested);
  EXPECT_EQ(*heard, std::vector<std::string>{"main"});
  EXPECT_TRUE(app.backend->windows.count("main"));
}

// Whatever does not open a window of the shell goes where the opener sends it; a page's window
// sends it where the window that opened it would.
TEST(NewWindows, EverythingElseGoesThroughTheOpener) {
  auto app = build_test_app(AppBuilder(), config_with_sign_in());
  const auto popup = app.backend->request_new_window("main", kHome, kHome).label;
  const auto sign_in =
      app.backend->request_new_window("main", kHome, "https://login.tarn.example/a").label;
  struct Case {
    const char* window;
    const char* document;
    const char* url;
    std::optional<std::string> referrer;
    NewWindow::Outcome outcome;
  } cases[] = {
      {"main", kHome, "https://docs.tarn.example/help", {}, NewWindow::Outcome::opened},
      {"main", kHome, "mailto:support@tarn.example", {}, NewWindow::Outcome::opened},
      {"main", kHome, "file:///etc/passwd", {}, NewWindow::Outcome::dropped},
      // A frame of another origin asking for the application's page gets the browser.
      {"main", kHome, kHome, "http://127.0.0.1:47330/", NewWindow::Outcome::opened},
      {"splashscreen",
       "http://127.0.0.1:47310/splashscreen.html",
       "https://docs.tarn.example/",
       {},
       NewWindow::Outcome::dropped},
      {popup.c_str(), kHome, "https://docs.tarn.example/help", {}, NewWindow::Outcome::opened},
      // The sign-in page is no content of the application: the opener's grant is for local
      // content only.
      {sign_in.c_str(),
       "https://login.tarn.example/a",
       "https://docs.tarn.example/",
       {},
       NewWindow::Outcome::dropped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.url);
    app.backend->opened_externally.clear();
    const auto answer = app.backend->request_new_window(c.window, c.document, c.url, c.referrer);
    EXPECT_EQ(answer.outcome, c.outcome);
    EXPECT_EQ(app.backend->opened_externally.size(),
              c.outcome == NewWindow::Outcome::opened ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tarn
