// The framework's own promises: JSON, origins, managed state, threads and page events.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fake/fake_backend.hpp"
#include "framework/json.hpp"
#include "framework/url.hpp"

namespace tarn {
namespace {

using testing::build_test_app;

TEST(Json, ObjectsKeepRepeatedKeysInOrder) {
  auto parsed = Json::parse(R"({"a": 1, "b": [true, null], "a": "x"})");
  ASSERT_TRUE(parsed) << parsed.error().message;
  const auto& members = parsed.value().as_object();
  // Members are a sequence of pairs, so the second "a" stays at index 2 instead of overwriting
  // index 0.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "a");
  EXPECT_EQ(members[2].second, Json("x"));
  EXPECT_EQ(*parsed.value().find("a"), Json(1));  // the first of the two
}

TEST(Json, RejectsMalformedDocuments) {
  // Beyond broken syntax, the list holds a lone surrogate, a raw line break inside a string, and
  // numbers too large for a double, which must be refused and not become infinity, also inside an
  // array.
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "\"\\x\"", "tru", "[1] 2",
                           "\"\\ud800\"", "{a:1}", "\"line\nbreak\"", "1e400", "[-2e999]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Json::parse(text));
  }
}

TEST(Json, RoundTripsStringsAsScriptSafeLiterals) {
  // U+2028 may stand raw in JSON, but older JavaScript engines take it for a line end inside a
  // string literal, so it has to be escaped when the text goes into a script.
  const std::string tricky = "quote\" back\\ nl\n tab\t ctl\x01 sep\u2028 emoji \U0001F600";
  const std::string text = Json(tricky).dump();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("\\u2028"), std::string::npos);
  auto back = Json::parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.value(), Json(tricky));
  // A surrogate pair joins into one character: 0xD83D gives 0x3D * 0x400 = 0xF400, 0xDE00 gives
  // 0x200, and with 0x10000 added the sum is 0x1F600.
  auto escaped = Json::parse(R"("\ud83d\ude00")");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped.value().as_string(), "\U0001F600");
}

TEST(Origin, ComparesParsedOriginsNeverPrefixes) {
  const std::string home = "https://app.tarn.example/";
  // Host case, an explicit default port of 443, user information, path and query make no
  // difference; another scheme, host or port does. What stands before an @ is user information, so
  // the host there is the part after it.
  struct Case {
    const char* url;
    bool local;
  } cases[] = {
      {"https://app.tarn.example/", true},
      {"https://APP.tarn.example:443/jobs?x#y", true},
      {"https://user:pw@app.tarn.example/", true},
      {"https://app.tarn.example.evil.example/", false},
      {"https://app.tarn.example:8443/", false},
      {"http://app.tarn.example/", false},
      {"https://app.tarn.example@evil.example/", false},
      {"https://evil.example/https://app.tarn.example/", false},
      {"https://evil.example\\@app.tarn.example/", false},
      {"null", false},
      {"file:///app.tarn.example/index.html", false},
      {"tarn://app.tarn.example/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_is_under(c.url, home), c.local);
  }
}

TEST(ManagedState, KeepsTheFirstRecordOfAType) {
  auto app = build_test_app(AppBuilder());
  struct Counter {
    int value;
  };
  // Before anything is managed the lookup gives null.
  EXPECT_EQ(app.handle().try_state<Counter>(), nullptr);
  EXPECT_TRUE(app.handle().manage(Counter{1}));
  // The type is the key: a second Counter is refused and the stored value stays 1.
  EXPECT_FALSE(app.handle().manage(Counter{2}));
  EXPECT_EQ(app.handle().state<Counter>().value, 1);
}

TEST(Windows, CreatedInListOrderWithContentResolvedAgainstTheFrontend) {
  auto app = build_test_app(AppBuilder());
  EXPECT_EQ(app.backend->created, (std::vector<std::string>{"splashscreen", "main"}));
  EXPECT_EQ(app.backend->windows["splashscreen"].url, "http://127.0.0.1:47310/splashscreen.html");
  EXPECT_EQ(app.backend->windows["main"].url, "http://127.0.0.1:47310/index.html");
  EXPECT_TRUE(app.backend->windows["splashscreen"].visible);
  EXPECT_FALSE(app.backend->windows["main"].visible);
  EXPECT_EQ(app.handle().window_labels(), (std::vector<std::string>{"splashscreen", "main"}));
  // Labels are matched with their case.
  EXPECT_FALSE(app.handle().get_window("Main"));
}

TEST(Windows, OperationsFromAnyThreadRunOnTheMainThread) {
  auto app = build_test_app(AppBuilder());
  auto main = *app.handle().get_window("main");
  Result<bool> visible = Error{"not asked"};
  std::thread worker([&] {
    (void)main.show();
    visible = main.is_visible();
  });
  // The worker's calls wait for this thread to run them, so it must pump before it joins; joining
  // first would leave both waiting on each other.
  ASSERT_TRUE(app.backend->pump_until([&] { return visible.ok(); }));
  worker.join();
  EXPECT_TRUE(visible.value());
  EXPECT_EQ(app.backend->log, (std::vector<std::string>{"show main", "is_visible main"}));
}

TEST(Windows, ReportFailureWhenTheLoopIsGoneOrTheWindowIsMissing) {
  auto app = build_test_app(AppBuilder());
  auto main = *app.handle().get_window("main");
  // The handle was taken earlier and outlives the window, so the failure has to come from the
  // operation, not from the lookup.
  app.backend->windows.erase("main");
  EXPECT_FALSE(main.show());

  app.backend->close_loop();
  // Refused even on the main thread once the loop has closed.
  EXPECT_FALSE(app.handle().run_on_main_thread([] {}));
  Result<void> shown;
  // Called from a second thread, where the operation would have to be passed to the loop. That the
  // join returns shows it does not wait for a loop that has ended.
  std::thread([&] { shown = main.show(); }).join();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message, "the event loop is no longer running");
}

// Bringing a window forward asks for focus even when showing failed (the window may be up
// already), and reports the first failure.
TEST(Windows, ShowAndFocusAsksForFocusWhateverShowingDidAndReportsTheFirstFailure) {
  struct Case {
    // Pairs of window label and operation that the fake backend is told to fail.
    std::set<std::pair<std::string, WindowOp>> failing;
    const char* error;  // nullptr: succeeds
  } cases[] = {
      {{}, nullptr},
      {{{"main", WindowOp::show}}, "show failed"},
      {{{"main", WindowOp::set_focus}}, "set_focus failed"},
      {{{"main", WindowOp::show}, {"main", WindowOp::set_focus}}, "show failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "no failure");
    auto app = build_test_app(AppBuilder());
    app.backend->failing_ops = c.failing;
    // Leaves only the operations of the call below to compare.
    app.backend->log.clear();
    const auto done = app.handle().get_window("main")->show_and_focus();
    // The same two entries in each case: focus is requested after a failed show as well.
    EXPECT_EQ(app.backend->log, (std::vector<std::string>{"show main", "set_focus main"}));
    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, c.error);
    } else {
      EXPECT_TRUE(done);
      EXPECT_TRUE(app.backend->windows["main"].visible);
    }
  }
}

TEST(Windows, CloseRequestsGoThroughWindowEventListeners) {
  AppBuilder builder;
  builder.on_window_event([](const Window& window, WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::close_requested && window.label() == "main") {
      // The listener changes the event it is given by reference. Only "main" is held open; the
      // same request for "splashscreen" meets no objection and removes that window.
      event.prevent_close();
    }
  });
  auto app = build_test_app(std::move(builder));
  app.backend->raise_window_event("main", WindowEvent::Kind::close_requested);
  app.backend->raise_window_event("splashscreen", WindowEvent::Kind::close_requested);
  EXPECT_TRUE(app.handle().get_window("main"));
  EXPECT_FALSE(app.handle().get_window("splashscreen"));
}

TEST(PageEvents, ReachNativeListenersAndEveryPageOfLocalContentOnly) {
  auto app = build_test_app(AppBuilder());
  std::vector<Json> received;
  const auto id = app.handle().listen("deep-link", [&](const Json& p) { received.push_back(p); });
  app.handle().listen("other", [&](const Json&) { ADD_FAILURE() << "wrong event"; });
  app.handle().emit("deep-link", Json("tarn://jobs/42"));
  // Ends only the native listener: the second event still reaches the pages, while the received
  // list stays at one entry.
  app.handle().unlisten(id);
  app.handle().emit("deep-link", Json("tarn://again"));
  EXPECT_EQ(received, std::vector<Json>{Json("tarn://jobs/42")});

  for (const auto& label : {"splashscreen", "main"}) {
    const auto& scripts = app.backend->windows[label].scripts;
    // Stops here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(scripts.size(), 2u) << label;
    // Each page is handed both events; that only a document of the application takes them is
    // the delivering script's part (tests/page_scripts).
    EXPECT_EQ(scripts[0], R"(dispatch("deep-link","tarn://jobs/42"))");
    EXPECT_EQ(scripts[1], R"(dispatch("deep-link","tarn://again"))");
  }
}

TEST(PageCalls, AResponderDroppedUnansweredRejects) {
  // Starts as a success, so the failure checked at the end can only come from the responder.
  Result<Json> answer = Json();
  {
    // Nothing answers it, so leaving the block destroys it, and its destructor has to call back
    // with an error while the answer variable is still alive.
    Responder responder([&](Result<Json> r) { answer = std::move(r); });
  }
  EXPECT_FALSE(answer);
}

}  // namespace
}  // namespace tarn
