// Where a window's top-level document may go, and the build setting that widens it.

#include "framework/navigation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarn {
namespace {

constexpr auto kLoad = NavigationVerdict::load;
constexpr auto kBrowser = NavigationVerdict::open_in_browser;
constexpr auto kDrop = NavigationVerdict::drop;

const char* verdict_name(NavigationVerdict v) {
  switch (v) {
    case NavigationVerdict::load:
      return "load";
    case NavigationVerdict::open_in_browser:
      return "open_in_browser";
    case NavigationVerdict::drop:
      return "drop";
  }
  return "?";
}

TEST(Navigation, DecidesByParsedOrigin) {
  const NavigationPolicy production{"https://app.tarn.example",
                                    {"https://login.tarn-id.example", "http://[::1]:8080"}};
  const NavigationPolicy loopback{"http://127.0.0.1:47310/", {}};
  const NavigationPolicy ipv6_app{"http://[::1]:47310", {}};
  struct Case {
    const NavigationPolicy& policy;
    const char* url;
    NavigationVerdict verdict;
  } cases[] = {
      // The application's own origin, however the URL goes on.
      {production, "https://app.tarn.example/", kLoad},
      {production, "https://app.tarn.example", kLoad},
      {production, "https://app.tarn.example/jobs/42?tab=notes#top", kLoad},
      {loopback, "http://127.0.0.1:47310/index.html", kLoad},
      // Ports: the explicit default port is the implicit one; any other is another origin.
      {production, "https://app.tarn.example:443/jobs", kLoad},
      {production, "https://app.tarn.example:8443/", kBrowser},
      {loopback, "http://127.0.0.1/", kBrowser},
      {loopback, "http://127.0.0.1:47311/", kBrowser},
      // Scheme: the same host over the other web scheme is another origin.
      {production, "http://app.tarn.example/", kBrowser},
      {loopback, "https://127.0.0.1:47310/", kBrowser},
      // ASCII case does not matter in scheme and host.
      {production, "HTTPS://APP.Tarn.Example/Jobs", kLoad},
      {production, "hTTp://app.tarn.example/", kBrowser},
      // User-info is ignored: the host after the last "@" is the one visited.
      {production, "https://user:secret@app.tarn.example/", kLoad},
      {production, "https://app.tarn.example@evil.example/", kBrowser},
      {production, "https://app.tarn.example:443@evil.example/", kBrowser},
      {production, "https://a@app.tarn.example@evil.example/", kBrowser},
      // Look-alikes are never prefixes or suffixes of the origin.
      {production, "https://app.tarn.example.evil.example/", kBrowser},
      {production, "https://evil.example/https://app.tarn.example/", kBrowser},
      {production, "https://evil.example#@app.tarn.example/", kBrowser},
      {production, "https://evilapp.tarn.example/", kBrowser},
      // A trailing dot names another origin.
      {production, "https://app.tarn.example./", kBrowser},
      {production, "https://login.tarn-id.example./", kBrowser},
      // IPv6 literals.
      {ipv6_app, "http://[::1]:47310/", kLoad},
      {ipv6_app, "http://[::1]/", kBrowser},
      {ipv6_app, "http://[::2]:47310/", kBrowser},
      {ipv6_app, "http://[::1:47310/", kDrop},
      // The allow-list loads, compared the same way.
      {production, "https://login.tarn-id.example/authorize?client=tarn", kLoad},
      {production, "https://LOGIN.tarn-id.example:443/", kLoad},
      {production, "http://login.tarn-id.example/", kBrowser},
      {production, "https://tarn-id.example/", kBrowser},
      {production, "http://[::1]:8080/callback", kLoad},
      {production, "http://[::1]/", kBrowser},
      {loopback, "https://login.tarn-id.example/", kBrowser},
      // Other schemes stop without going anywhere, whatever they name.
      {production, "about:blank", kDrop},
      {production, "about:blank#x", kDrop},
      {production, "about:srcdoc", kDrop},
      {production, "file:///etc/passwd", kDrop},
      {production, "file://app.tarn.example/index.html", kDrop},
      {production, "data:text/html,<script>1</script>", kDrop},
      {production, "javascript:alert(1)", kDrop},
      {production, "blob:https://app.tarn.example/0d2c0c2e-1c9d-4f3a-9a41-6d3b1f7c1a2e", kDrop},
      {production, "tarn-asset://localhost/index.html", kDrop},
      {production, "tarn://jobs/42", kDrop},
      {production, "mailto:support@tarn.example", kDrop},
      {production, "ws://app.tarn.example/", kDrop},
      {production, "ftp://app.tarn.example/", kDrop},
      // Not a URL with an origin at all.
      {production, "", kDrop},
      {production, "null", kDrop},
      {production, "/jobs", kDrop},
      {production, "https:app.tarn.example", kDrop},
      {production, "https://", kDrop},
      {production, "https://app.tarn.example:99999/", kDrop},
      {production, " https://app.tarn.example/", kDrop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " under " + c.policy.app_origin);
    EXPECT_STREQ(verdict_name(decide_navigation(c.policy, c.url)), verdict_name(c.verdict));
  }
}

TEST(Navigation, AnUnparsableOriginInThePolicyMatchesNothing) {
  const NavigationPolicy broken{"app.tarn.example", {"", "*.tarn.example"}};
  for (const char* url :
       {"https://app.tarn.example/", "http://app.tarn.example/", "https://x.tarn.example/"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(decide_navigation(broken, url), kBrowser);
  }
}

TEST(NavigationOriginList, ParsesPlainOriginsAndRejectsAnythingElse) {
  using List = std::vector<std::string>;
  struct Case {
    const char* text;
    std::optional<List> origins;  // nothing: rejected
  } cases[] = {
      {"", List{}},
      {"  ;\t; ", List{}},
      {"https://login.tarn-id.example", List{"https://login.tarn-id.example"}},
      {" https://login.tarn-id.example/ ; http://127.0.0.1:47399;",
       List{"https://login.tarn-id.example", "http://127.0.0.1:47399"}},
      {"http://[::1]:8080", List{"http://[::1]:8080"}},
      {"HTTPS://Login.Example", List{"HTTPS://Login.Example"}},
      {"https://login.example.", List{"https://login.example."}},
      // Anything more than an origin, or another kind of origin.
      {"https://login.example/oauth", std::nullopt},
      {"https://login.example//", std::nullopt},
      {"https://login.example?x=1", std::nullopt},
      {"https://login.example#top", std::nullopt},
      {"https://user@login.example", std::nullopt},
      {"https://*.login.example", std::nullopt},
      {"*", std::nullopt},
      {"https://login.example:", std::nullopt},
      {"https://login.example:99999", std::nullopt},
      {"https://log in.example", std::nullopt},
      {"https://login%2eexample", std::nullopt},
      {"https://login.example\\", std::nullopt},
      {"https://[::1", std::nullopt},
      {"https://a]b.example", std::nullopt},
      {"login.example", std::nullopt},
      {"//login.example", std::nullopt},
      {"ftp://login.example", std::nullopt},
      {"wss://login.example", std::nullopt},
      {"tarn-asset://localhost", std::nullopt},
      {"file:///", std::nullopt},
      {"about:blank", std::nullopt},
      // One bad entry spoils the list.
      {"https://ok.example;https://bad.example/path", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_origin_list(c.text);
    if (c.origins) {
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(parsed.value(), *c.origins);
    } else {
      EXPECT_FALSE(parsed);
    }
  }
}

// A frame's script that moves the whole window: known by the Referer, as the engine tells
// nothing else of who started a navigation.
TEST(Navigation, AnotherOriginMovesTheWindowOnlyFromAGesture) {
  constexpr const char* kHome = "http://127.0.0.1:47310/index.html";
  constexpr const char* kWidget = "http://127.0.0.1:47313/";
  struct Case {
    const char* what;
    NavigationStart start;
    bool unasked;
  } cases[] = {
      {"the page's own script", {kHome, kHome}, false},
      {"the page's script, its referrer cut to the origin",
       {kHome, "http://127.0.0.1:47310/"},
       false},
      {"origins compared parsed", {kHome, "HTTP://user@127.0.0.1:47310/x"}, false},
      {"a widget's timer", {kHome, kWidget}, true},
      {"a widget's timer, the full URL sent", {kHome, "http://127.0.0.1:47313/frame.html"}, true},
      {"a widget that hides its referrer", {kHome, ""}, true},
      {"an opaque referrer", {kHome, "null"}, true},
      {"another port of the same host", {kHome, "http://127.0.0.1:47311/"}, true},
      {"a widget the user clicked", {kHome, kWidget, true}, false},
      {"back or forward from a widget", {kHome, kWidget, false, true}, false},
      {"the shell's own load", {kHome, "", false, false, true}, false},
      {"the first document of a window", {"", ""}, false},
      {"a sign-in page going back to the application",
       {"https://login.example/authorize", "https://login.example/"},
       false},
      {"an application frame inside the sign-in page",
       {"https://login.example/authorize", kHome},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(started_unasked_by_another_origin(c.start), c.unasked);
  }
}

TEST(NavigationOriginList, TheErrorNamesTheEntry) {
  auto parsed = parse_origin_list("https://ok.example; https://*.tarn.example ");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message,
            "invalid navigation origin `https://*.tarn.example`: wildcards are not supported");
}

TEST(NavigationOriginList, ParsedEntriesLoad) {
  auto parsed = parse_origin_list("https://login.tarn-id.example/; http://127.0.0.1:47399");
  ASSERT_TRUE(parsed) << parsed.error().message;
  const NavigationPolicy policy{"https://app.tarn.example", parsed.value()};
  EXPECT_EQ(decide_navigation(policy, "https://login.tarn-id.example/cb"), kLoad);
  EXPECT_EQ(decide_navigation(policy, "http://127.0.0.1:47399/"), kLoad);
  EXPECT_EQ(decide_navigation(policy, "http://127.0.0.1:47398/"), kBrowser);
}

}  // namespace
}  // namespace tarn
