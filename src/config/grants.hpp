#pragma once
// The permission catalog compiled into the shell and the grant table resolved from a capability.
//
// Page content calls framework and service commands as "plugin:<service>|<command>". The catalog
// names, per service, the permissions that allow or deny those commands and the default set of
// each service; a capability names the permissions one window's content holds. Resolving the
// capability against the catalog gives the grant table, the only thing the runtime check reads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"
#include "framework/result.hpp"

namespace tarn {

// Values a command or service may use ({"url": pattern} for the opener), and values it may not.
struct Scope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct PermissionDefinition {
  std::string identifier;  // "allow-set-focus"
  std::string description;
  std::vector<std::string> commands_allow;  // command names, "set_focus"
  std::vector<std::string> commands_deny;
  std::optional<Scope> scope;
  std::optional<std::vector<std::string>> platforms;  // unset: every platform
};

// A named group of permissions. A member is an identifier of the same service ("allow-log",
// "default") or a catalog key and identifier ("core:window:default").
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

// Everything one catalog key ("core:window", "dialog") defines.
struct ServicePermissions {
  PermissionSet default_set;
  std::map<std::string, PermissionDefinition> permissions;  // by identifier
  std::map<std::string, PermissionSet> sets;                // further sets, by identifier
  std::optional<Json> scope_schema;
};

// By catalog key.
using PermissionCatalog = std::map<std::string, ServicePermissions>;

// One route by which a command is allowed (or denied): who may call it and from where.
struct CommandGrant {
  std::optional<std::uint64_t> scope;  // into GrantTable::command_scopes
  std::vector<std::string> windows;    // window label patterns
  std::vector<std::string> webviews;   // web-view label patterns
  bool local = false;                  // local content; otherwise remote_url_pattern
  std::string remote_url_pattern;
};

struct GrantTable {
  // By command key "plugin:<service>|<command>", one entry per route that reached it.
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // by service key
  bool app_commands_granted = false;           // grants declared for the shell's own commands
};

// Reads the compact catalog: per catalog key its command names, any permissions that do not
// follow the allow-/deny- pattern, and the members of its default set. Every command C gets
// "allow-C" and "deny-C", with underscores in C written as hyphens.
Result<PermissionCatalog> load_permission_catalog(std::string_view json);

// Every allow (deny) permission the capability reaches, directly or through sets, adds one grant
// to its command's allowed (denied) list; a permission's scope joins its service's global scope.
// An unknown reference or a set that contains itself is an error.
Result<GrantTable> resolve_grants(const PermissionCatalog& catalog,
                                  std::string_view capability_json);

// The service part of a command key: "core:window" -> "window", "dialog" -> "dialog".
std::string service_key(std::string_view catalog_key);

}  // namespace tarn
