// The opener's rule (the scope on the parsed URL) and the services that follow it: the opener's
// own commands and the shell's "open".

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake/fake_backend.hpp"
#include "framework/acl.hpp"
#include "services/opener/opener_service.hpp"
#include "services/shell/shell_service.hpp"
#include "support/temp_folder.hpp"

namespace tarn {
namespace {

using testing::build_test_app;
using testing::call_command;

constexpr const char* kHome = "http://127.0.0.1:47310/index.html";

// The allow list has one entry per scheme, each ending in `*`, and the deny list is empty. A
// refusal under this scope therefore comes from a missing allow entry or from the URL itself, not
// from a deny entry.
Scope default_urls() {
  return Scope{{Json::object({{"url", "mailto:*"}}), Json::object({{"url", "tel:*"}}),
                Json::object({{"url", "http://*"}}), Json::object({{"url", "https://*"}})},
               {}};
}

TEST(OpenerScope, RefusesWhatNoHandlerShouldBeGiven) {
  const std::string long_url = "https://example.com/" + std::string(64 * 1024, 'a');
  const char* hostile[] = {
      "file:///etc/passwd",
      "FILE:///etc/passwd",
      "smb://fileserver/share",
      "javascript:alert(1)",
      "data:text/html,<script>alert(1)</script>",
      "tarn://jobs/1",
      "mailto:boss@tarn.example?attach=/home/user/.ssh/id_ed25519",
      "mailto:boss@tarn.example?subject=Hi&Attachment=%2Fetc%2Fshadow",
      "mailto:boss@tarn.example?body=x;attach=/etc/shadow",
      "mailto:?to=boss@tarn.example&%61ttach=/etc/shadow",
      " https://example.com/",
      "\nhttps://example.com/",
      "\thttps://example.com/",
      "https://example.com/\n",
      "https://example.com/ ",
      "https://exa\rmple.com/",
      "https://example.com/\x7f",
      "-https://example.com/",
      "--new-window=https://example.com/",
      "http:///jobs",
      "http://",
      "https://:443/",
      "https://user@/",
      "http:example.com",
      "https:\\\\evil.example\\",
      "",
      "//example.com/",
      "example.com",
  };
  for (const std::string url : hostile) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(url_in_scope(default_urls(), url));
  }
  EXPECT_FALSE(url_in_scope(default_urls(), long_url));
}

TEST(OpenerScope, LetsWebMailAndPhoneLinksThroughInTheirCanonicalForm) {
  struct Case {
    const char* url;
    const char* handed_over;
  } cases[] = {
      {"https://example.com/", "https://example.com/"},
      {"HTTPS://Example.com/Path?q=1#top", "https://Example.com/Path?q=1#top"},
      {"http://localhost:8080/x", "http://localhost:8080/x"},
      {"https://[::1]:8443/", "https://[::1]:8443/"},
      {"https://support@help.tarn.example/", "https://support@help.tarn.example/"},
      {"mailto:support@tarn.example?subject=Job%2042&body=Hello there",
       "mailto:support@tarn.example?subject=Job%2042&body=Hello there"},
      {"MAILTO:support@tarn.example", "mailto:support@tarn.example"},
      {"tel:+1-555-0100", "tel:+1-555-0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_TRUE(url_in_scope(default_urls(), c.url));
    // `scoped_url` takes no scope. It yields the form to hand over, while `url_in_scope` makes the
    // decision, so both are checked for each URL.
    EXPECT_EQ(scoped_url(c.url), std::optional<std::string>(c.handed_over));
  }
}

TEST(OpenerScope, ADenyEntryWinsAndAnEmptyScopeAllowsNothing) {
  Scope scope = default_urls();
  scope.deny.push_back(Json::object({{"url", "https://blocked.example/*"}}));
  EXPECT_FALSE(url_in_scope(scope, "https://blocked.example/x"));
  // An upper-case scheme passes the allow list in the test above, so the deny list has to catch it
  // as well. Matching deny entries against the raw spelling would let a caller step around them by
  // changing case.
  EXPECT_FALSE(url_in_scope(scope, "HTTPS://blocked.example/x"));
  EXPECT_TRUE(url_in_scope(scope, "https://open.example/x"));
  EXPECT_FALSE(url_in_scope(Scope{}, "https://open.example/x"));
  // Entries of other kinds say nothing about URLs.
  EXPECT_FALSE(url_in_scope(Scope{{Json::object({{"path", "*"}}), Json("https://*")}, {}},
                            "https://open.example/x"));
}

// The scope a call carries: the matching grants' command scopes, then the global one.
TEST(GrantedScope, CollectsCommandScopesOfMatchingGrantsAndTheGlobalScope) {
  GrantTable grants;
  grants.allowed["plugin:opener|open_url"] = {
      CommandGrant{7, {"main"}, {}, true, ""},
      CommandGrant{8, {"other"}, {}, true, ""},  // another window's: not this caller's
  };
  grants.command_scopes[7] = Scope{{Json::object({{"url", "tel:*"}})}, {}};
  grants.command_scopes[8] = Scope{{Json::object({{"url", "smb://*"}})}, {}};
  // The global scope is keyed by the plugin's name alone, the part between the colon and the bar
  // in `plugin:opener|open_url`.
  grants.global_scopes["opener"] =
      Scope{{Json::object({{"url", "https://*"}})}, {Json::object({{"url", "https://bad/*"}})}};

  const auto scope = granted_scope(grants, "plugin:opener|open_url", "main", true, kHome);
  ASSERT_TRUE(scope);
  // Comparing whole vectors fixes the order as well: the command scope's entry comes first, then
  // the global one.
  EXPECT_EQ(scope->allow, (std::vector<Json>{Json::object({{"url", "tel:*"}}),
                                             Json::object({{"url", "https://*"}})}));
  EXPECT_EQ(scope->deny, (std::vector<Json>{Json::object({{"url", "https://bad/*"}})}));
  // No grant names this window, so there is no scope at all. The global scope does not admit a
  // caller by itself.
  EXPECT_FALSE(granted_scope(grants, "plugin:opener|open_url", "splashscreen", true, kHome));
  // The allowed grant for "main" is still in the table, so this shows that a matching denial
  // overrides it. The denial has no id and so points to no command scope.
  grants.denied["plugin:opener|open_url"] = {CommandGrant{std::nullopt, {"main"}, {}, true, ""}};
  EXPECT_FALSE(granted_scope(grants, "plugin:opener|open_url", "main", true, kHome));
}

// Shared between the test and the handler in `opener_app`: the handler records here, and the test
// can change `fail` between two calls without building a new app.
struct ShownItems {
  // One inner list per request, holding the URIs given in that request.
  std::vector<std::vector<std::string>> calls;
  bool fail = false;
};

// Registers both services, since the shell's "open" is tested against the opener's rule. The
// show-items handler is replaced by one that calls `done` before it returns, so an answer needs no
// waiting.
AppBuilder opener_app(std::shared_ptr<ShownItems> shown) {
  AppBuilder builder;
  builder.service(std::make_unique<ShellService>());
  builder.service(std::make_unique<OpenerService>(
      [shown](const std::vector<std::string>& uris, std::function<void(Result<void>)> done) {
        // Recorded before `fail` is looked at, so failed requests count too.
        shown->calls.push_back(uris);
        if (shown->fail) {
          done(Error{"The name org.freedesktop.FileManager1 was not provided"});
        } else {
          done({});
        }
      }));
  return builder;
}

TEST(OpenerService, OpensOnlyInsideTheCallersScope) {
  auto app = build_test_app(opener_app(std::make_shared<ShownItems>()));
  // Error texts are compared in full, which tells apart a refusal by the ACL, by an argument check
  // and by the scope. A row that fails for the wrong reason is noticed.
  struct Case {
    const char* window;
    const char* document;
    const char* command;
    Json args;
    const char* error;  // nullptr: opened
  } cases[] = {
      {"main", kHome, "plugin:opener|open_url",
       Json::object({{"url", "HTTPS://docs.tarn.example/a"}}), nullptr},
      {"main", kHome, "plugin:opener|open_url", Json::object({{"url", "mailto:help@tarn.example"}}),
       nullptr},
      {"main", kHome, "plugin:shell|open", Json::object({{"path", "tel:+15550100"}}), nullptr},
      {"main", kHome, "plugin:opener|open_url", Json::object({{"url", "file:///etc/passwd"}}),
       "URL not allowed by the opener scope"},
      {"main", kHome, "plugin:shell|open", Json::object({{"path", "/usr/bin/xterm"}}),
       "URL not allowed by the opener scope"},
      {"main", kHome, "plugin:shell|open", Json::object({{"path", "smb://server/share"}}),
       "URL not allowed by the opener scope"},
      {"main", kHome, "plugin:opener|open_url",
       Json::object({{"url", "https://example.com/"}, {"with", "/bin/sh"}}),
       "opening with a named application is not supported"},
      {"main", kHome, "plugin:shell|open",
       Json::object({{"path", "https://example.com/"}, {"with", "firefox"}}),
       "opening with a named application is not supported"},
      {"main", kHome, "plugin:opener|open_url", Json::object({{"url", 42}}),
       "invalid args `url` for command `open_url`: expected a string"},
      {"splashscreen", "http://127.0.0.1:47310/splashscreen.html", "plugin:opener|open_url",
       Json::object({{"url", "https://example.com/"}}),
       "Command plugin:opener|open_url not allowed by ACL"},
      {"main", kHome, "plugin:shell|execute", Json::object({{"program", "sh"}}),
       "Command plugin:shell|execute not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The app serves all rows, so without this reset an earlier opening would be counted against
    // the next row.
    app.backend->opened_externally.clear();
    auto answer = call_command(app, c.window, c.document, c.command, c.args);
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, c.error);
      // A refusal must also come before any effect: an error answer after the URL had reached the
      // backend would still be a failure.
      EXPECT_TRUE(app.backend->opened_externally.empty());
    } else {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(app.backend->opened_externally.size(), 1u);
    }
  }
}

TEST(OpenerService, OpensTheCheckedFormOfTheUrl) {
  auto app = build_test_app(opener_app(std::make_shared<ShownItems>()));
  ASSERT_TRUE(call_command(app, "main", kHome, "plugin:opener|open_url",
                           Json::object({{"url", "HTTPS://docs.tarn.example/a"}})));
  // The backend has to receive the lower-case scheme, not the text the caller sent, so that what
  // is opened is the same string the scope was checked against.
  EXPECT_EQ(app.backend->opened_externally,
            std::vector<std::string>{"https://docs.tarn.example/a"});
}

// A grant's scope reaches the service: a build that denies a host has it refused.
TEST(OpenerService, ActsOnlyInsideTheScopeItIsGiven) {
  AppConfig config = testing::test_app_config();
  // The entry has to be in the config before the app is built from it. It narrows the test
  // config's scope without replacing it, as the second call below shows by opening another https
  // host.
  config.grants.global_scopes["opener"].deny.push_back(
      Json::object({{"url", "https://tracker.example/*"}}));
  auto app = build_test_app(opener_app(std::make_shared<ShownItems>()), config);
  EXPECT_FALSE(call_command(app, "main", kHome, "plugin:opener|open_url",
                            Json::object({{"url", "https://tracker.example/x"}})));
  EXPECT_TRUE(call_command(app, "main", kHome, "plugin:opener|open_url",
                           Json::object({{"url", "https://docs.tarn.example/x"}})));
  // A single entry proves that the refused URL never reached the backend.
  EXPECT_EQ(app.backend->opened_externally,
            std::vector<std::string>{"https://docs.tarn.example/x"});
}

TEST(OpenerService, RevealsItemsOrElseOpensTheirFolder) {
  TempFolder folder;
  const auto file = folder.path() / "Invoice 42.pdf";
  // The temporary stream closes at the end of this statement, so the file exists on disk before
  // the first call asks for it.
  std::ofstream(file) << "%PDF";
  auto shown = std::make_shared<ShownItems>();
  auto app = build_test_app(opener_app(shown));

  auto answer = call_command(app, "main", kHome, "plugin:opener|reveal_item_in_dir",
                             Json::object({{"path", file.string()}}));
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_EQ(shown->calls.size(), 1u);
  // The space in the file name becomes `%20`. The folder's own path is put in unescaped, so this
  // comparison relies on the temporary path needing no escapes.
  EXPECT_EQ(shown->calls[0],
            std::vector<std::string>{"file://" + folder.path().string() + "/Invoice%2042.pdf"});
  EXPECT_TRUE(app.backend->opened_externally.empty());

  // From here the handler reports an error, and the service falls back to opening the parent
  // folder. The caller still gets a success.
  shown->fail = true;
  answer = call_command(app, "main", kHome, "plugin:opener|reveal_item_in_dir",
                        Json::object({{"path", file.string()}}));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(app.backend->opened_externally,
            std::vector<std::string>{"file://" + folder.path().string()});

  // A relative path, a path to no file, a number and a missing argument are each refused.
  for (const auto& args : {Json::object({{"path", "Invoice 42.pdf"}}),
                           Json::object({{"path", (folder.path() / "missing.pdf").string()}}),
                           Json::object({{"path", 7}}), Json::object({})}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(call_command(app, "main", kHome, "plugin:opener|reveal_item_in_dir", args));
  }
  // One request that worked and one that failed. The refused arguments above added none, so they
  // were stopped before the handler.
  EXPECT_EQ(shown->calls.size(), 2u);
}

}  // namespace
}  // namespace tarn
