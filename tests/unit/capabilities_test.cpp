// The compiled-in permission catalog and the grant table the shell's capability resolves to.

#include "config/capabilities.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/embedded_data.hpp"

namespace tarn {
namespace {

// Loads the catalog on the first call and keeps it for the rest of the run, so tests share one
// read-only copy. A load failure is reported in whichever test calls first; later tests then see
// an empty catalog and fail on its contents, instead of calling value() on an error.
const PermissionCatalog& embedded_catalog() {
  static const PermissionCatalog catalog = [] {
    auto loaded = load_permission_catalog(permissions_json());
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? loaded.value() : PermissionCatalog{};
  }();
  return catalog;
}

// Built once on top of embedded_catalog(), with the same fallback to an empty table. A catalog
// that fails to load therefore shows up here as well, because the capability's permissions have
// nothing to resolve against.
const GrantTable& embedded_grants() {
  static const GrantTable table = [] {
    auto resolved = resolve_grants(embedded_catalog(), capability_json());
    EXPECT_TRUE(resolved) << resolved.error().message;
    return resolved ? resolved.value() : GrantTable{};
  }();
  return table;
}

// Command names use underscores and permission identifiers use hyphens, so "start_dragging" is
// allowed by "allow-start-dragging". The tests go from command to identifier with this.
std::string hyphenated(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// The order counts, because scopes are compared as vectors. The same list is expected in the
// catalog, on "allow-default-urls", and in the grant table, as the global scope of "opener".
std::vector<Json> default_urls() {
  return {Json::object({{"url", "mailto:*"}}), Json::object({{"url", "tel:*"}}),
          Json::object({{"url", "http://*"}}), Json::object({{"url", "https://*"}})};
}

TEST(PermissionCatalog, EmbeddedCatalogHasEveryServiceWithItsPermissionCount) {
  // A command contributes an allow and a deny permission, so counts are normally even. "opener"
  // has 7: three such pairs and "allow-default-urls", which has no twin. "core" has none, only its
  // default set.
  const std::map<std::string, std::size_t> expected = {{"core", 0},
                                                       {"core:app", 28},
                                                       {"core:event", 8},
                                                       {"core:image", 10},
                                                       {"core:menu", 44},
                                                       {"core:path", 16},
                                                       {"core:resources", 2},
                                                       {"core:tray", 22},
                                                       {"core:webview", 36},
                                                       {"core:window", 152},
                                                       {"deep-link", 8},
                                                       {"dialog", 10},
                                                       {"global-shortcut", 10},
                                                       {"log", 2},
                                                       {"notification", 32},
                                                       {"opener", 7},
                                                       {"shell", 10},
                                                       {"updater", 8},
                                                       {"window-state", 6}};
  const auto& catalog = embedded_catalog();
  std::map<std::string, std::size_t> actual;
  std::size_t total = 0;
  for (const auto& [key, service] : catalog) {
    actual[key] = service.permissions.size();
    total += service.permissions.size();
    SCOPED_TRACE(key);
    // The embedded catalog carries no descriptions, no named sets besides the default one and no
    // scope schemas. Adding any of them fails here even when the counts stay the same.
    EXPECT_EQ(service.default_set.identifier, "default");
    EXPECT_EQ(service.default_set.description, "");
    EXPECT_TRUE(service.sets.empty());
    EXPECT_FALSE(service.scope_schema);
  }
  // Map equality reports a missing service, an unexpected one and a wrong count alike.
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(total, 411u);
}

// "allow-C" allows exactly C and "deny-C" denies exactly C, each with its twin; only the named
// exceptions differ.
TEST(PermissionCatalog, EveryPermissionFollowsTheAllowDenyPatternExceptTheNamedOnes) {
  struct Exception {
    std::vector<std::string> allow, deny;
    bool default_urls_scope;
  };
  // Keyed by service and identifier. "ask" and "confirm" have permissions of their own, but these
  // name the "message" command; "allow-default-urls" names no command and carries only a scope.
  const std::map<std::pair<std::string, std::string>, Exception> exceptions = {
      {{"dialog", "allow-ask"}, {{"message"}, {}, false}},
      {{"dialog", "deny-ask"}, {{}, {"message"}, false}},
      {{"dialog", "allow-confirm"}, {{"message"}, {}, false}},
      {{"dialog", "deny-confirm"}, {{}, {"message"}, false}},
      {{"opener", "allow-default-urls"}, {{}, {}, true}},
  };
  // Counts the exceptions actually met. The loop visits only what the catalog holds, so an
  // exception that had vanished from it would go unnoticed without the comparison at the end.
  std::size_t exceptions_seen = 0;
  for (const auto& [key, service] : embedded_catalog()) {
    for (const auto& [identifier, permission] : service.permissions) {
      SCOPED_TRACE(key + " " + identifier);
      EXPECT_EQ(permission.identifier, identifier);
      EXPECT_EQ(permission.description, "");
      EXPECT_FALSE(permission.platforms);
      if (const auto found = exceptions.find({key, identifier}); found != exceptions.end()) {
        ++exceptions_seen;
        EXPECT_EQ(permission.commands_allow, found->second.allow);
        EXPECT_EQ(permission.commands_deny, found->second.deny);
        // Fatal, and checked both ways: the scope must be there for the one entry that expects it
        // and absent for the others.
        ASSERT_EQ(permission.scope.has_value(), found->second.default_urls_scope);
        if (permission.scope) {
          EXPECT_EQ(permission.scope->allow, default_urls());
          EXPECT_TRUE(permission.scope->deny.empty());
        }
        continue;
      }
      EXPECT_FALSE(permission.scope);
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      const bool allow = identifier.rfind("allow-", 0) == 0;
      const bool deny = identifier.rfind("deny-", 0) == 0;
      // Past this line an identifier that is not an allow is a deny, which the conditional
      // expressions below rely on.
      ASSERT_TRUE(allow || deny);
      const auto& named = allow ? permission.commands_allow : permission.commands_deny;
      const auto& other = allow ? permission.commands_deny : permission.commands_allow;
      // Fatal because named[0] is read below; an empty list would have no first element.
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      // Cuts off "allow-" (6 characters) or "deny-" (5). For "allow-set-size" that leaves
      // "set-size", which must equal the command "set_size" with its underscores turned into
      // hyphens.
      EXPECT_EQ(identifier.substr(allow ? 6 : 5), hyphenated(named[0]));
      // With a hyphen in a command name, two commands such as "a-b" and "a_b" would share one
      // identifier.
      EXPECT_EQ(named[0].find('-'), std::string::npos);
      const std::string twin = (allow ? "deny-" : "allow-") + hyphenated(named[0]);
      EXPECT_TRUE(service.permissions.count(twin)) << "missing twin " << twin;
    }
  }
  EXPECT_EQ(exceptions_seen, exceptions.size());
}

TEST(GrantTable, EveryGrantIsLocalContentInTheMainWindowOnly) {
  const auto& table = embedded_grants();
  std::size_t grants = 0;
  for (const auto& [key, list] : table.allowed) {
    SCOPED_TRACE(key);
    // A command that is not granted has no key at all, so a key with an empty list would be
    // misleading to code that tests for the key alone.
    EXPECT_FALSE(list.empty());
    grants += list.size();
    for (const auto& grant : list) {
      EXPECT_TRUE(grant.local);
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_FALSE(grant.scope);
      // The pattern is filled in for remote contexts only; local grants leave it empty.
      EXPECT_EQ(grant.remote_url_pattern, "");
    }
  }
  // Keys are commands and grants are routes to them: 172 routes lead to 124 commands, because the
  // capability reaches some commands through more than one permission entry.
  EXPECT_EQ(table.allowed.size(), 124u);
  EXPECT_EQ(grants, 172u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_FALSE(table.app_commands_granted);
  // Fatal so that begin() below is known to point at an entry.
  ASSERT_EQ(table.global_scopes.size(), 1u);
  const auto& opener = table.global_scopes.begin();
  EXPECT_EQ(opener->first, "opener");
  EXPECT_EQ(opener->second.allow, default_urls());
  EXPECT_TRUE(opener->second.deny.empty());
}

// Per service: how many commands are granted, how many routes reach each by default, and the
// commands reached by a different number of routes.
TEST(GrantTable, GrantedCommandsAndRoutesPerService) {
  struct Row {
    std::string service;
    std::size_t keys;
    std::size_t routes;
    // Some entries repeat the default number of routes. They are there for the name: each command
    // listed here must be granted, which the number of keys alone would not show.
    std::map<std::string, std::size_t> other_routes;
  };
  const std::vector<Row> rows = {
      {"app", 7, 2, {{"framework_version", 2}, {"register_listener", 2}}},
      {"deep-link", 1, 1, {{"get_current", 1}}},
      {"dialog", 3, 2, {{"message", 1}}},
      {"event", 4, 2, {}},
      {"image", 5, 1, {}},
      {"log", 1, 1, {{"log", 1}}},
      {"menu", 22, 1, {}},
      {"notification",
       16,
       1,
       {{"is_permission_granted", 2}, {"notify", 2}, {"request_permission", 2}}},
      {"opener", 2, 1, {{"open_url", 1}, {"reveal_item_in_dir", 1}}},
      {"path", 8, 1, {}},
      {"resources", 1, 1, {{"close", 1}}},
      {"shell", 1, 1, {{"open", 1}}},
      {"tray", 11, 1, {}},
      {"updater", 4, 1, {{"download_and_install", 1}}},
      {"webview", 4, 2, {{"internal_toggle_devtools", 2}}},
      {"window-state", 3, 1, {{"save_window_state", 1}}},
      {"window",
       31,
       2,
       {{"is_focused", 3},
        {"is_visible", 3},
        {"close", 1},
        {"hide", 1},
        {"minimize", 1},
        {"set_focus", 1},
        {"show", 1}}},
  };
  const auto& allowed = embedded_grants().allowed;
  std::size_t keys_in_rows = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.service);
    // The closing bar is part of the prefix; without it "window" would also match the keys of
    // "window-state".
    const std::string prefix = "plugin:" + row.service + "|";
    std::size_t keys = 0;
    for (const auto& [key, list] : allowed) {
      if (key.rfind(prefix, 0) != 0) continue;
      ++keys;
      const auto other = row.other_routes.find(key.substr(prefix.size()));
      // In "window", "is_focused" must have 3 routes and "close" 1, while a command that is not
      // listed, such as "title", must have the row's 2.
      EXPECT_EQ(list.size(), other == row.other_routes.end() ? row.routes : other->second) << key;
    }
    EXPECT_EQ(keys, row.keys);
    // The loop above looks up only commands that are granted, so a listed command missing from the
    // table has to be searched for separately.
    for (const auto& [command, routes] : row.other_routes) {
      EXPECT_TRUE(allowed.count(prefix + command)) << prefix << command << " not granted";
    }
    keys_in_rows += keys;
  }
  // Each key belongs to one service at most, so equal totals mean that no service outside the rows
  // has a grant.
  EXPECT_EQ(keys_in_rows, allowed.size());
}

TEST(GrantTable, TheWindowCommandsGrantedAreExactlyTheQueriesAndTheFiveControls) {
  const std::set<std::string> expected = {"available_monitors",
                                          "close",
                                          "current_monitor",
                                          "cursor_position",
                                          "get_all_windows",
                                          "hide",
                                          "inner_position",
                                          "inner_size",
                                          "internal_toggle_maximize",
                                          "is_always_on_top",
                                          "is_closable",
                                          "is_decorated",
                                          "is_enabled",
                                          "is_focused",
                                          "is_fullscreen",
                                          "is_maximizable",
                                          "is_maximized",
                                          "is_minimizable",
                                          "is_minimized",
                                          "is_resizable",
                                          "is_visible",
                                          "minimize",
                                          "monitor_from_point",
                                          "outer_position",
                                          "outer_size",
                                          "primary_monitor",
                                          "scale_factor",
                                          "set_focus",
                                          "show",
                                          "theme",
                                          "title"};
  // Comparing the full set pins the names, so swapping one granted command for another fails even
  // though the count of 31 stays the same.
  std::set<std::string> granted;
  for (const auto& [key, list] : embedded_grants().allowed) {
    // 14 is the length of "plugin:window|", which leaves the bare command name.
    if (key.rfind("plugin:window|", 0) == 0) granted.insert(key.substr(14));
  }
  EXPECT_EQ(granted, expected);
}

// Commands the catalog defines that the capability must not reach.
TEST(GrantTable, CommandsOutsideTheCapabilityAreNotGranted) {
  const std::vector<std::pair<std::string, std::string>> withheld = {
      {"core:window", "maximize"},
      {"core:window", "unmaximize"},
      {"core:window", "start_dragging"},
      {"core:window", "set_size"},
      {"core:window", "set_title"},
      {"core:app", "app_hide"},
      {"shell", "execute"},
      {"opener", "open_path"},
      {"deep-link", "register"},
      {"global-shortcut", "register"}};
  const auto& catalog = embedded_catalog();
  const auto& allowed = embedded_grants().allowed;
  for (const auto& [catalog_key, command] : withheld) {
    // Three spellings meet here. For set_size in "core:window" the grant key is
    // "plugin:window|set_size", the catalog key keeps "core:", and the permission is
    // "allow-set-size".
    const std::string key = "plugin:" + service_key(catalog_key) + "|" + command;
    SCOPED_TRACE(key);
    // The command exists, so its absence from the table is the capability's doing.
    const auto& permissions = catalog.at(catalog_key).permissions;
    const auto permission = permissions.find("allow-" + hyphenated(command));
    ASSERT_NE(permission, permissions.end());
    EXPECT_EQ(permission->second.commands_allow, std::vector<std::string>{command});
    EXPECT_EQ(allowed.count(key), 0u);
  }
}

// Grant keys use the short service name. Plain "core" has no colon after it and stays whole, and a
// hyphen within a name is left alone.
TEST(GrantTable, ServiceKeyDropsOnlyTheFrameworkPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"core:window", "window"},        {"core:app", "app"},        {"dialog", "dialog"},
      {"window-state", "window-state"}, {"deep-link", "deep-link"}, {"core", "core"}};
  for (const auto& [catalog_key, service] : cases) EXPECT_EQ(service_key(catalog_key), service);
}

// A small catalog: one service with a deny permission, a scoped one and a set naming both.
constexpr std::string_view kSmallCatalog = R"({
  "core": {"commands": [], "default": ["core:things:default"]},
  "core:things": {"commands": ["poke", "peek"], "default": ["allow-peek", "deny-poke"]},
  "files": {
    "commands": ["read"],
    "permissions": [{"identifier": "home", "scope": {"deny": [{"path": "/etc"}]}}],
    "default": ["allow-read", "home", "core:things:allow-poke"]
  }
})";

TEST(GrantTable, DenialsRemoteContextsAndScopesFromASmallCatalog) {
  auto catalog = load_permission_catalog(kSmallCatalog);
  ASSERT_TRUE(catalog) << catalog.error().message;
  // "files:default" is listed twice on purpose, to show that routes add up while scope entries do
  // not. The capability names webviews but no windows, which is enough to give it a target.
  auto resolved = resolve_grants(catalog.value(), R"({
    "identifier": "remote", "webviews": ["side-*"], "local": false,
    "remote": {"urls": ["https://a.example/*", "https://b.example/*"]},
    "permissions": ["core:default", "files:default", "files:default"]
  })");
  ASSERT_TRUE(resolved) << resolved.error().message;
  const GrantTable& table = resolved.value();
  // Two remote contexts per route; "poke" is reached once by each "files:default".
  EXPECT_EQ(table.allowed.at("plugin:things|peek").size(), 2u);
  // Two mentions of "files:default" times two remote URLs give 4. The denial from
  // "core:things:default" does not remove these entries: the table keeps allowed and denied side
  // by side, and "poke" is in both.
  EXPECT_EQ(table.allowed.at("plugin:things|poke").size(), 4u);
  EXPECT_EQ(table.allowed.at("plugin:files|read").size(), 4u);
  EXPECT_EQ(table.denied.size(), 1u);
  const auto& denial = table.denied.at("plugin:things|poke");
  // One route to "deny-poke" times two URLs. The contexts keep the order in which the capability
  // lists its URLs.
  ASSERT_EQ(denial.size(), 2u);
  EXPECT_FALSE(denial[0].local);
  EXPECT_EQ(denial[0].remote_url_pattern, "https://a.example/*");
  EXPECT_EQ(denial[1].remote_url_pattern, "https://b.example/*");
  EXPECT_TRUE(denial[0].windows.empty());
  EXPECT_EQ(denial[0].webviews, std::vector<std::string>{"side-*"});
  // The scope's entries appear once however often its permission is reached.
  ASSERT_EQ(table.global_scopes.count("files"), 1u);
  // "home" has a scope but names no command, so its entries become the global scope of its service
  // and are not tied to a single command.
  EXPECT_TRUE(table.global_scopes.at("files").allow.empty());
  EXPECT_EQ(table.global_scopes.at("files").deny,
            std::vector<Json>{Json::object({{"path", "/etc"}})});
}

TEST(GrantTable, CapabilitiesThatCannotResolveAreErrorsNamingTheCause) {
  // Each capability has one defect, paired with text the error must contain: an unknown
  // permission, an unknown service, a permission without its service, a service without a
  // permission name, an unknown field, no window or webview to apply to, and no context at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"identifier": "c", "windows": ["main"], "permissions": ["core:window:allow-fly"]})",
       "core:window:allow-fly"},
      {R"({"identifier": "c", "windows": ["main"], "permissions": ["nope:default"]})",
       "nope:default"},
      {R"({"identifier": "c", "windows": ["main"], "permissions": ["allow-close"]})",
       "allow-close"},
      {R"({"identifier": "c", "windows": ["main"], "permissions": ["core:window"]})",
       "core:window"},
      {R"({"identifier": "c", "windows": ["main"], "permissions": ["log:default"], "extra": 1})",
       "extra"},
      {R"({"identifier": "c", "permissions": ["log:default"]})", "no window"},
      {R"({"identifier": "c", "windows": ["main"], "local": false, "permissions": []})",
       "neither local nor remote"},
  };
  for (const auto& [capability, cause] : cases) {
    SCOPED_TRACE(capability);
    auto resolved = resolve_grants(embedded_catalog(), capability);
    ASSERT_FALSE(resolved);
    // Only the cause is searched for, so the wording around it may change without breaking the
    // test.
    EXPECT_NE(resolved.error().message.find(cause), std::string::npos) << resolved.error().message;
  }
}

TEST(PermissionCatalog, MalformedCatalogsAreErrorsNamingTheCause) {
  // A repeated service key must be refused and not settled by letting the last one win.
  // Identifiers clash in two ways: a command listed twice would produce "allow-x" twice, and a
  // hand-written "allow-x" collides with the generated one. The other cases are references to
  // things that do not exist, a missing "default" and an unknown field.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a": {"commands": ["x"], "default": []}, "a": {"commands": [], "default": []}})",
       "`a` given twice"},
      {R"({"a": {"commands": ["x"], "default": ["allow-y"]}})", "allow-y"},
      {R"({"a": {"commands": ["x"], "default": ["b:default"]}})", "b:default"},
      {R"({"a": {"commands": ["x", "x"], "default": []}})", "allow-x"},
      {R"({"a": {"commands": ["x"], "default": [],
                 "permissions": [{"identifier": "p", "allow": ["z"]}]}})",
       "unknown command `z`"},
      {R"({"a": {"commands": ["x"], "default": [],
                 "permissions": [{"identifier": "allow-x"}]}})",
       "allow-x"},
      {R"({"a": {"commands": ["x"]}})", "default"},
      {R"({"a": {"commands": ["x"], "default": [], "sets": {}}})", "sets"},
  };
  for (const auto& [json, cause] : cases) {
    SCOPED_TRACE(json);
    auto loaded = load_permission_catalog(json);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find(cause), std::string::npos) << loaded.error().message;
  }
}

TEST(PermissionCatalog, ASetThatContainsItselfIsAnErrorNotARecursion) {
  auto catalog = load_permission_catalog(
      R"({"a": {"commands": ["x"], "default": ["b:default"]},
          "b": {"commands": [], "default": ["a:default"]}})");
  // Loading succeeds, since each set refers to one that exists. The cycle appears only when
  // resolving follows the references, from "a:default" to "b:default" and back to "a:default".
  ASSERT_TRUE(catalog) << catalog.error().message;
  auto resolved = resolve_grants(
      catalog.value(), R"({"identifier": "c", "windows": ["main"], "permissions": ["a:default"]})");
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().message.find("contains itself"), std::string::npos);
}

}  // namespace
}  // namespace tarn
