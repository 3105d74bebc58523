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

#include "framework/grants.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"

namespace tarn {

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
