// Which document a web view shows as its load events arrive, who may speak for it, and when its
// scripts run; and the bridge message that carries a page call.

#include "framework/page_document.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/bridge_message.hpp"

namespace tarn {
namespace {

// `kApp` and `kJobs` share an origin while `kForeign` has another, so the sequences can tell a
// change of document from a change of site.
constexpr const char* kApp = "https://app.tarn.example/index.html";
constexpr const char* kJobs = "https://app.tarn.example/jobs";
constexpr const char* kForeign = "https://login.tarn-id.example/";
// The tokens have the shape `fresh_token` produces, 32 lower-case hex digits, and differ from one
// another.
constexpr const char* kTokenA = "5d0f1e6a9b2c4d3e8f7a6b5c4d3e2f1a";
constexpr const char* kTokenB = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
constexpr const char* kTokenC = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

// The documents and tokens the sequences below name by a short word.
std::string url_named(std::string_view name) {
  if (name == "app") return kApp;
  if (name == "jobs") return kJobs;
  if (name == "foreign") return kForeign;
  // A misspelt name in a table fails the test here instead of passing quietly as an empty URL.
  ADD_FAILURE() << "no URL named " << name;
  return "";
}
std::string token_named(std::string_view name) {
  if (name == "A") return kTokenA;
  if (name == "B") return kTokenB;
  if (name == "C") return kTokenC;
  // The empty token needs a word of its own, because an empty name would end in the failure below.
  if (name == "empty") return "";
  ADD_FAILURE() << "no token named " << name;
  return "";
}

// Drives `page` through events written as "start:jobs redirect:foreign commit:jobs:B fail finish
// ready:B": "commit:jobs:B" commits jobs with token B handed to it ("commit:jobs" with none, as
// in a window the page opened), "ready:B" is a bridge that took token B.
void drive(PageDocument& page, std::string_view steps) {
  // Each pass cuts one step off the front. With "start:app fail" the first pass handles
  // "start:app" and leaves "fail"; the second finds no space, takes the rest and leaves nothing.
  while (!steps.empty()) {
    const auto space = steps.find(' ');
    const std::string_view step = steps.substr(0, space);
    // The check for `npos` ends the loop: `npos + 1` wraps to 0, and `substr(0)` would hand back
    // the same last step forever.
    steps = space == std::string_view::npos ? "" : steps.substr(space + 1);
    const auto colon = step.find(':');
    const std::string_view kind = step.substr(0, colon);
    // The same wrap would make a step without a colon, such as "finish", its own argument.
    const std::string_view arg = colon == std::string_view::npos ? "" : step.substr(colon + 1);
    if (kind == "start") {
      page.load_started(url_named(arg));
    } else if (kind == "redirect") {
      page.load_redirected(url_named(arg));
    } else if (kind == "commit") {
      // For "commit:jobs:B" the argument is "jobs:B", and the colon at index 4 splits it into
      // "jobs" and "B". Without a second colon the document is committed with an empty token.
      const auto second = arg.find(':');
      page.load_committed(
          url_named(arg.substr(0, second)),
          second == std::string_view::npos ? "" : token_named(arg.substr(second + 1)));
    } else if (kind == "fail") {
      page.load_failed();
    } else if (kind == "finish") {
      (void)page.load_finished();
    } else if (kind == "ready") {
      (void)page.bridge_ready(token_named(arg));
    } else {
      ADD_FAILURE() << "no event " << kind;
    }
  }
}

// Each row replays one sequence on a new page and checks the state it ends in. Starts, redirects
// and failures leave the current document in place; a commit replaces both document and token.
// Scripts then wait until the bridge takes that very token or the load finishes. In "commit:app:A
// ready:B" the wrong token changes nothing: A still speaks for the app's document and scripts
// still wait.
TEST(PageDocument, LoadEventsDecideWhoSpeaksAndWhenScriptsRun) {
  struct Case {
    const char* what;
    const char* steps;
    const char* url;      // of the committed document, by name; "" for none
    const char* speaker;  // the one token that speaks for it, by name; nullptr for none
    bool runs_now;        // a script submitted now runs at once
  } cases[] = {
      {"nothing committed yet", "", "", nullptr, false},
      {"a provisional load alone", "start:app redirect:jobs", "", nullptr, false},
      {"committed: its token speaks, scripts wait for its bridge", "start:app commit:app:A", "app",
       "A", false},
      {"committed and its bridge took the token", "start:app commit:app:A ready:A", "app", "A",
       true},
      {"a bridge that took another token is not this document's", "commit:app:A ready:B", "app",
       "A", false},
      {"nor is one that took an empty token", "commit:app:A ready:empty", "app", "A", false},
      {"a take before any commit counts for nothing", "ready:A commit:app:B", "app", "B", false},
      {"a document handed no token has no voice", "commit:app ready:empty ready:A", "app", nullptr,
       false},
      {"and gets its scripts when it finishes", "commit:app ready:A finish", "app", nullptr, true},
      {"a provisional load leaves the current document as it was",
       "commit:app:A ready:A start:jobs redirect:foreign", "app", "A", true},
      {"a load that commits nothing (204, download) leaves it too",
       "commit:app:A ready:A start:jobs fail finish", "app", "A", true},
      {"the next document commits: the old token is stale, scripts wait",
       "commit:app:A ready:A finish start:jobs commit:jobs:B", "jobs", "B", false},
      {"the old document's take arrives late", "commit:app:A commit:jobs:B ready:A", "jobs", "B",
       false},
      {"the next document's bridge takes its own",
       "commit:app:A ready:A start:jobs commit:jobs:B ready:B", "jobs", "B", true},
      {"a document that finishes without a bridge gets its scripts",
       "commit:app:A ready:A start:foreign commit:foreign:B finish", "foreign", "B", true},
      {"a committed load that fails finishes the same way",
       "commit:app:A ready:A commit:foreign:B fail finish", "foreign", "B", true},
      {"a finish before any commit releases nothing", "start:app fail finish", "", nullptr, false},
      {"after a released document, the next commit waits again",
       "commit:foreign:A finish start:app commit:app:B", "app", "B", false},
      {"back to a cached document: a new token, not yet taken",
       "commit:app:A ready:A commit:jobs:B ready:B start:app commit:app:C", "app", "C", false},
      {"the restored document's bridge keeps the token it had",
       "commit:app:A ready:A commit:jobs:B ready:B commit:app:C ready:A", "app", "C", false},
      {"the restored document's bridge takes the new one",
       "commit:app:A ready:A commit:jobs:B ready:B commit:app:C finish ready:C", "app", "C", true},
  };
  // Besides the three tokens and the empty one, the list holds token A without its first digit and
  // with one digit added. A comparison that accepted a part or an extension of the token would
  // fail on these.
  const std::string tokens[] = {
      kTokenA, kTokenB, kTokenC, "", std::string(kTokenA).substr(1), std::string(kTokenA) + "0"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.steps);
    PageDocument page;
    drive(page, c.steps);
    // An empty name means no document and is handled here, because `url_named` reports it as a
    // failure.
    const std::string url = *c.url ? url_named(c.url) : "";
    EXPECT_EQ(page.url(), url);
    const std::string speaker = c.speaker ? token_named(c.speaker) : "";
    EXPECT_EQ(page.token(), speaker);
    for (const auto& token : tokens) {
      SCOPED_TRACE("token \"" + token + "\"");
      // The test for a null `speaker` matters when nobody speaks: `speaker` is then "", which
      // equals the empty token in the list, and that token must not count as a voice.
      const bool speaks = c.speaker && token == speaker;
      EXPECT_EQ(page.caller_url(token), speaks ? std::optional<std::string>(url) : std::nullopt);
    }
    // Left to the end because submitting can queue the script and so change the page. `drive`
    // submits none, so the answer depends only on the load events. A value means "run it now",
    // nothing means it was queued.
    EXPECT_EQ(page.submit_script("probe();").has_value(), c.runs_now);
  }
}

// Where a window returns when a document that is not the application's takes its place: the last
// document whose bridge took its token, not the last one committed.
TEST(PageDocument, RemembersTheLastDocumentWithTheBridge) {
  // Finishing is not enough to become the way home. In "commit:app:A ready:A commit:foreign:B
  // finish" the foreign document may run scripts, yet its bridge never took B, so home is still
  // the app's document.
  const struct {
    const char* steps;
    const char* home;  // by name; "" for none
  } cases[] = {
      {"", ""},
      {"commit:app:A", ""},
      {"commit:app:A ready:B", ""},
      {"commit:app:A ready:A", "app"},
      {"commit:app:A ready:A commit:foreign:B finish", "app"},
      {"commit:app:A ready:A commit:jobs:B ready:B", "jobs"},
      {"commit:app:A ready:A commit:jobs:B ready:B commit:app:C ready:C", "app"},
      {"commit:app:A ready:A start:jobs fail finish", "app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    PageDocument page;
    drive(page, c.steps);
    EXPECT_EQ(page.bridged_url(), *c.home ? url_named(c.home) : "");
  }
}

// Both ends are included: `numbered(1, 3)` gives s1, s2 and s3.
std::vector<std::string> numbered(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back("s" + std::to_string(i));
  return out;
}

TEST(PageDocument, QueuedScriptsComeOutOnceInOrder) {
  PageDocument page;
  // A false result means the script was queued, not lost; it comes out with the others below.
  EXPECT_FALSE(page.submit_script("s1"));  // before any document
  page.load_committed(kApp, kTokenA);
  EXPECT_FALSE(page.submit_script("s2"));
  // A load that has only started neither empties the queue nor moves it to the new document.
  page.load_started(kJobs);
  EXPECT_FALSE(page.submit_script("s3"));
  // Taking the right token returns all that was queued before and after the commit, in the order
  // submitted. The caller has to run what it gets, because the queue is then empty.
  EXPECT_EQ(page.bridge_ready(kTokenA), numbered(1, 3));
  EXPECT_EQ(page.submit_script("s4"), std::optional<std::string>("s4"));
  // A repeated take, or a finish after it, must not hand out the same scripts again, or they would
  // run twice.
  EXPECT_TRUE(page.bridge_ready(kTokenA).empty());
  EXPECT_TRUE(page.load_finished().empty());

  // Scripts queued for a document that went away wait for the next one.
  page.load_committed(kJobs, kTokenB);
  EXPECT_FALSE(page.submit_script("s5"));
  // This commit comes before the jobs document was ready or finished, so s5 stays queued and s6
  // joins it.
  page.load_committed(kForeign, kTokenC);
  EXPECT_FALSE(page.submit_script("s6"));
  // A finish releases the queue just as a take does, here for a document whose bridge never took
  // its token.
  EXPECT_EQ(page.load_finished(), numbered(5, 6));
  EXPECT_TRUE(page.load_finished().empty());
  EXPECT_EQ(page.submit_script("s7"), std::optional<std::string>("s7"));
}

TEST(PageDocument, ADocumentTheWindowLeavesNeverSpeaksForIt) {
  PageDocument page;
  page.load_committed(kApp, kTokenA);
  EXPECT_TRUE(page.bridge_ready(kTokenA).empty());

  // Same-origin URL, content that is not the server's: no bridge, no scripts, and the window's
  // way home still leads to the application's document.
  page.passing_document_committed(kJobs);
  EXPECT_EQ(page.token(), "");
  EXPECT_FALSE(page.submit_script("s1"));
  // The previous document's token no longer counts, so a late take from it releases nothing.
  EXPECT_TRUE(page.bridge_ready(kTokenA).empty());
  EXPECT_FALSE(page.caller_url(kTokenA));
  // `token()` is empty now, but a caller with an empty token must not match it.
  EXPECT_FALSE(page.caller_url(""));
  // This differs from a document committed without a token, where finishing releases the scripts.
  // Here s1 stays queued through the finish, and s2 joins it below.
  EXPECT_TRUE(page.load_finished().empty());
  EXPECT_FALSE(page.submit_script("s2"));
  EXPECT_EQ(page.bridged_url(), kApp);

  // Back at the application, its scripts arrive there.
  page.load_committed(kApp, kTokenB);
  // Both scripts held back during the passing document are delivered once the application's own
  // bridge is ready.
  EXPECT_EQ(page.bridge_ready(kTokenB), numbered(1, 2));
  EXPECT_EQ(page.caller_url(kTokenB), std::optional<std::string>(kApp));
}

TEST(PageDocument, TheQueueKeepsTheNewestScripts) {
  PageDocument page;
  page.load_committed(kApp, kTokenA);
  // Three scripts more than the queue holds, so s1 to s3 are pushed out and the result starts at
  // s4. The cast is there because `numbered` counts in int.
  const int total = static_cast<int>(kMaxQueuedScripts) + 3;
  for (const auto& script : numbered(1, total)) EXPECT_FALSE(page.submit_script(script));
  EXPECT_EQ(page.bridge_ready(kTokenA), numbered(4, total));
}

// Every document gets a token of its own that no page can guess or reuse.
TEST(BridgeToken, EachIsFreshAndHex) {
  // Holds every token produced so far; `insert` reports false in `second` when one comes up again.
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string token = fresh_token();
    // Thirty-two hex digits carry 128 bits.
    ASSERT_EQ(token.size(), 32u) << token;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_TRUE(seen.insert(token).second) << token;
  }
}

TEST(BridgeMessage, SplitsAndChecksInOrder) {
  const std::string token = kTokenA;
  // A message is the token, a line break, then a JSON object with `command` and optional `args`.
  // For rows with an error, `command` and `args` are placeholders that are not compared.
  struct Case {
    const char* what;
    std::string text;
    std::string expected_token;
    std::size_t max_bytes;
    std::optional<std::string> error;  // nothing: accepted
    std::string command;
    Json args;
  };
  const Json empty = Json(Json::Object{});
  // The limit rows count every byte: `{"command":"c"}` is 15 and the line break 1, so with a
  // 32-digit token the message is 48 bytes. A limit of `token.size() + 16` just admits it, and 15
  // refuses it. Apart from size, all faults share one message, so the sender cannot tell a wrong
  // token from bad JSON. An empty expected token refuses even a message whose token is empty.
  const std::vector<Case> cases = {
      {"a call", token + "\n{\"command\":\"frontend_ready\",\"args\":{\"a\":[1]}}", token, 4096,
       std::nullopt, "frontend_ready", Json::object({{"a", Json::array({1})}})},
      {"args absent", token + "\n{\"command\":\"plugin:app|name\"}", token, 4096, std::nullopt,
       "plugin:app|name", empty},
      {"args first, text in the command kept as is",
       token + "\n {\"args\":{},\"command\":\"x\\ny\"} ", token, 4096, std::nullopt, "x\ny", empty},
      {"exactly the limit", token + "\n{\"command\":\"c\"}", token, token.size() + 16, std::nullopt,
       "c", empty},
      {"one byte over the limit", token + "\n{\"command\":\"c\"}", token, token.size() + 15,
       "bridge message too large", "", Json()},
      {"too large is told before a wrong token", "wrong\n{}", token, 4, "bridge message too large",
       "", Json()},
      {"a wrong token", std::string(kTokenB) + "\n{\"command\":\"c\"}", token, 4096,
       "malformed bridge message", "", Json()},
      {"a token that is a prefix", token.substr(0, 31) + "\n{\"command\":\"c\"}", token, 4096,
       "malformed bridge message", "", Json()},
      {"a token with more after it", token + "0\n{\"command\":\"c\"}", token, 4096,
       "malformed bridge message", "", Json()},
      {"no token expected yet", "\n{\"command\":\"c\"}", "", 4096, "malformed bridge message", "",
       Json()},
      {"no line break", token, token, 4096, "malformed bridge message", "", Json()},
      {"no JSON", token + "\n", token, 4096, "malformed bridge message", "", Json()},
      {"broken JSON", token + "\n{\"command\":", token, 4096, "malformed bridge message", "",
       Json()},
      {"not an object", token + "\n[\"c\"]", token, 4096, "malformed bridge message", "", Json()},
      {"command missing", token + "\n{\"args\":{}}", token, 4096, "malformed bridge message", "",
       Json()},
      {"command not a string", token + "\n{\"command\":7}", token, 4096, "malformed bridge message",
       "", Json()},
      {"args null", token + "\n{\"command\":\"c\",\"args\":null}", token, 4096,
       "malformed bridge message", "", Json()},
      {"args an array", token + "\n{\"command\":\"c\",\"args\":[]}", token, 4096,
       "malformed bridge message", "", Json()},
      {"command given twice", token + "\n{\"command\":\"a\",\"command\":\"b\"}", token, 4096,
       "malformed bridge message", "", Json()},
      {"args given twice", token + "\n{\"command\":\"a\",\"args\":{},\"args\":{\"x\":1}}", token,
       4096, "malformed bridge message", "", Json()},
      {"another member", token + "\n{\"command\":\"a\",\"token\":\"t\"}", token, 4096,
       "malformed bridge message", "", Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto split = split_bridge_message(c.text, c.expected_token, c.max_bytes);
    if (c.error) {
      // Asserted rather than expected, because reading `error()` below needs a refused message.
      ASSERT_FALSE(split);
      EXPECT_EQ(split.error().message, *c.error);
    } else {
      ASSERT_TRUE(split) << split.error().message;
      EXPECT_EQ(split.value().command, c.command);
      EXPECT_EQ(split.value().args, c.args);
    }
  }
}

TEST(BridgeMessage, RefusesTheShippedLimitPlusOne) {
  const std::string token = kTokenA;
  // `head` ends inside an open JSON string and `tail` closes it, so any number of x characters
  // between them keeps the message valid.
  const std::string head = token + "\n{\"command\":\"c\",\"args\":{\"pad\":\"";
  const std::string tail = "\"}}";
  // The padding fills exactly what is left: `head` is 63 bytes and `tail` 3, so the x characters
  // number the limit minus 66. The subtraction is unsigned and needs a limit of at least 66.
  std::string text =
      head + std::string(kMaxBridgeMessageBytes - head.size() - tail.size(), 'x') + tail;
  // Called without a size, so the default limit applies and not one chosen by the test.
  auto fits = split_bridge_message(text, token);
  ASSERT_TRUE(fits) << fits.error().message;
  // The extra byte goes into the padding string, so the JSON and the token stay valid and size is
  // the only thing that can be refused.
  text.insert(head.size(), "x");
  auto over = split_bridge_message(text, token);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "bridge message too large");
}

}  // namespace
}  // namespace tarn
