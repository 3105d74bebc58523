/*
 * Turns two JSON texts into the table of allowed and denied commands. load_permission_catalog
 * generates an allow and a deny permission per command, adds the extra ones, and checks set
 * members once all services are read. resolve_grants reads a capability, builds one CommandGrant
 * for each context it applies in, and has a Resolver walk the named permissions and sets, copying
 * those contexts to the commands it reaches. The first problem ends the work with an Error, so no
 * partial catalog or table is returned.
 */
#include "config/capabilities.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <utility>

namespace tarn {
namespace {

// Reserved name: decode_service refuses a permission called this, and find_target maps it to the
// service's default set before looking anywhere else.
constexpr std::string_view kDefaultSet = "default";

// A map whose keys are all different.
Result<void> check_map(const Json& object, std::string_view where) {
  if (!object.is_object()) return Error{std::string(where) + ": expected a map"};
  // The views point at the object's own keys, which outlive this local set.
  std::set<std::string_view> seen;
  for (const auto& member : object.as_object()) {
    if (!seen.insert(member.first).second) {
      return Error{std::string(where) + ": `" + member.first + "` given twice"};
    }
  }
  return {};
}

// A map with no key given twice and none outside `known`.
Result<void> check_members(const Json& object, std::string_view where,
                           std::initializer_list<std::string_view> known) {
  // Refusing unknown fields makes a misspelling such as "alow" an error instead of a rule that
  // silently has no effect.
  if (auto checked = check_map(object, where); !checked) return checked;
  for (const auto& member : object.as_object()) {
    if (std::find(known.begin(), known.end(), member.first) == known.end()) {
      return Error{std::string(where) + ": unknown field `" + member.first + "`"};
    }
  }
  return {};
}

// A sequence of non-empty strings; a missing field is an empty sequence.
Result<std::vector<std::string>> string_list(const Json& object, std::string_view field,
                                             std::string_view where) {
  std::vector<std::string> out;
  const Json* list = object.find(field);
  if (!list) return out;
  const std::string context = std::string(where) + ": `" + std::string(field) + "`";
  if (!list->is_array()) return Error{context + ": expected a sequence, got " + list->describe()};
  for (const auto& item : list->as_array()) {
    if (!item.is_string() || item.as_string().empty()) {
      return Error{context + ": expected a non-empty string, got " + item.describe()};
    }
    out.push_back(item.as_string());
  }
  return out;
}

Result<Scope> decode_scope(const Json& json, std::string_view where) {
  if (auto checked = check_members(json, where, {"allow", "deny"}); !checked) {
    return checked.error();
  }
  // Only the shape of the two lists is checked; their entries are copied as they stand. A missing
  // list stays empty.
  Scope scope;
  for (auto [field, target] : {std::pair{"allow", &scope.allow}, std::pair{"deny", &scope.deny}}) {
    const Json* list = json.find(field);
    if (!list) continue;
    if (!list->is_array()) {
      return Error{std::string(where) + ": `" + field + "`: expected a sequence"};
    }
    *target = list->as_array();
  }
  return scope;
}

// "set_focus" becomes "set-focus". Commands that differ only in this character would get the same
// permission identifiers, which decode_service then refuses as defined twice.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A permission that does not follow the allow-/deny- pattern.
Result<PermissionDefinition> decode_extra_permission(const Json& json, const std::string& where,
                                                     const std::vector<std::string>& commands) {
  if (auto checked = check_members(json, where, {"identifier", "allow", "deny", "scope"});
      !checked) {
    return checked.error();
  }
  PermissionDefinition permission;
  const Json* identifier = json.find("identifier");
  if (!identifier || !identifier->is_string() || identifier->as_string().empty()) {
    return Error{where + ": needs a non-empty `identifier`"};
  }
  permission.identifier = identifier->as_string();
  const std::string context = where + " `" + permission.identifier + "`";
  auto allow = string_list(json, "allow", context);
  if (!allow) return allow.error();
  auto deny = string_list(json, "deny", context);
  if (!deny) return deny.error();
  // Both lists may name only commands declared under the same catalog key, so a misspelt command
  // fails at load instead of producing a grant that matches nothing.
  for (const auto* list : {&allow.value(), &deny.value()}) {
    for (const auto& command : *list) {
      if (!contains(commands, command))
        return Error{context + ": unknown command `" + command + "`"};
    }
  }
  permission.commands_allow = std::move(allow.value());
  permission.commands_deny = std::move(deny.value());
  // An absent scope leaves the optional unset, which is not the same as an empty one:
  // Resolver::add skips the first but creates a global scope entry for the second.
  if (const Json* scope = json.find("scope")) {
    auto decoded = decode_scope(*scope, context + ": scope");
    if (!decoded) return decoded.error();
    permission.scope = std::move(decoded.value());
  }
  return permission;
}

Result<ServicePermissions> decode_service(const std::string& key, const Json& json) {
  const std::string where = "permission catalog `" + key + "`";
  if (auto checked = check_members(json, where, {"commands", "permissions", "default"}); !checked) {
    return checked.error();
  }
  // string_list treats a missing field as an empty list, so presence has to be checked here. An
  // empty list is accepted, for instance for a service whose permissions are all extra ones.
  if (!json.find("commands") || !json.find("default")) {
    return Error{where + ": needs `commands` and `default`"};
  }
  auto commands = string_list(json, "commands", where);
  if (!commands) return commands.error();
  auto defaults = string_list(json, "default", where);
  if (!defaults) return defaults.error();

  ServicePermissions service;
  auto add = [&](PermissionDefinition permission) -> Result<void> {
    // Copied before the permission is moved into the map, because the error text still needs it.
    const std::string identifier = permission.identifier;
    if (identifier == kDefaultSet ||
        !service.permissions.emplace(identifier, std::move(permission)).second) {
      return Error{where + ": permission `" + identifier + "` defined twice"};
    }
    return {};
  };
  // "set_focus" yields "allow-set-focus" and "deny-set-focus". Only the identifier is hyphenated;
  // the command lists keep the underscore, since the grant key is built from them.
  for (const auto& command : commands.value()) {
    PermissionDefinition allow;
    allow.identifier = "allow-" + hyphenated(command);
    allow.commands_allow = {command};
    PermissionDefinition deny;
    deny.identifier = "deny-" + hyphenated(command);
    deny.commands_deny = {command};
    if (auto added = add(std::move(allow)); !added) return added.error();
    if (auto added = add(std::move(deny)); !added) return added.error();
  }
  // Extras are added after the generated permissions, so one named "allow-set-focus" is refused
  // when that command exists, rather than replacing the generated entry.
  if (const Json* extras = json.find("permissions")) {
    if (!extras->is_array()) return Error{where + ": `permissions`: expected a sequence"};
    for (const auto& extra : extras->as_array()) {
      auto permission = decode_extra_permission(extra, where, commands.value());
      if (!permission) return permission.error();
      if (auto added = add(std::move(permission.value())); !added) return added.error();
    }
  }
  // Members are stored as written. They may name services that have not been read yet, so
  // load_permission_catalog checks them at the end.
  service.default_set = PermissionSet{std::string(kDefaultSet), "", std::move(defaults.value())};
  return service;
}

// A reference split into catalog key and identifier: "core:window:allow-close" names
// "allow-close" of "core:window"; inside a set, a bare identifier names one of the set's service.
std::pair<std::string, std::string> split_reference(std::string_view reference,
                                                    std::string_view owner) {
  // Splits at the last colon because catalog keys can contain colons themselves:
  // "core:window:default" gives "core:window" and "default". Splitting at the first would look for
  // a service called "core".
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {std::string(owner), std::string(reference)};
  return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

// What a reference names: a set or a permission, or neither.
struct Target {
  // At most one of the two pointers is set. They point into the catalog, so they hold only while
  // it is alive and its entries stay in place.
  const PermissionSet* set = nullptr;
  const PermissionDefinition* permission = nullptr;
};

Target find_target(const PermissionCatalog& catalog, const std::string& key,
                   const std::string& identifier) {
  const auto service = catalog.find(key);
  if (service == catalog.end()) return {};
  if (identifier == kDefaultSet) return {&service->second.default_set, nullptr};
  // Sets are tried before permissions, so a set hides a permission with the same identifier.
  if (const auto set = service->second.sets.find(identifier); set != service->second.sets.end()) {
    return {&set->second, nullptr};
  }
  const auto permission = service->second.permissions.find(identifier);
  if (permission != service->second.permissions.end()) return {nullptr, &permission->second};
  return {};
}

// Every set member must name something the catalog defines.
Result<void> check_set_members(const PermissionCatalog& catalog) {
  for (const auto& [key, service] : catalog) {
    std::vector<const PermissionSet*> sets{&service.default_set};
    for (const auto& [identifier, set] : service.sets) sets.push_back(&set);
    for (const PermissionSet* set : sets) {
      for (const auto& member : set->permissions) {
        // A bare member belongs to the service that owns the set: "allow-close" in a set of
        // "core:window" is looked up under "core:window". Only existence is checked here; a set
        // that contains itself is found when Resolver walks it.
        const auto [target_key, identifier] = split_reference(member, key);
        const Target target = find_target(catalog, target_key, identifier);
        if (!target.set && !target.permission) {
          return Error{"permission catalog `" + key + "`: set `" + set->identifier +
                       "` names unknown permission `" + member + "`"};
        }
      }
    }
  }
  return {};
}

// Walks a capability's references, adding a grant per context for each permission reached.
class Resolver {
 public:
  Resolver(const PermissionCatalog& catalog, std::vector<CommandGrant> contexts)
      : catalog_(catalog), contexts_(std::move(contexts)) {}

  // Goes depth first: a permission is added at once, a set is opened and its members are visited
  // in turn. The reference is kept as it was written, just for the error message.
  Result<void> visit(const std::string& key, const std::string& identifier,
                     const std::string& reference) {
    const Target target = find_target(catalog_, key, identifier);
    if (target.permission) {
      add(key, *target.permission);
      return {};
    }
    if (!target.set) return Error{"unknown permission `" + reference + "`"};
    const std::string name = key + ":" + identifier;
    // open_sets_ holds the sets on the current path, not the ones already finished. Two sets may
    // therefore both include a third, while A naming B and B naming A is refused instead of
    // recursing without end. The name includes the key because each service has its own "default".
    if (contains(open_sets_, name)) return Error{"permission set `" + name + "` contains itself"};
    open_sets_.push_back(name);
    for (const auto& member : target.set->permissions) {
      const auto [member_key, member_identifier] = split_reference(member, key);
      // A failure leaves the name in open_sets_, which does no harm because resolve_grants returns
      // at once and drops the resolver.
      if (auto visited = visit(member_key, member_identifier, member); !visited) return visited;
    }
    open_sets_.pop_back();
    return {};
  }

  // Moves the table out, so it is called once, after the last visit.
  GrantTable take() { return std::move(table_); }

 private:
  // Builds the key the runtime check looks up: "core:window" with command "set_focus" gives
  // "plugin:window|set_focus". Grants are appended without removing duplicates, so a permission
  // reached by two routes in a capability with two contexts leaves four entries.
  void add(const std::string& key, const PermissionDefinition& permission) {
    const std::string prefix = "plugin:" + service_key(key) + "|";
    for (const auto& command : permission.commands_allow) {
      auto& grants = table_.allowed[prefix + command];
      grants.insert(grants.end(), contexts_.begin(), contexts_.end());
    }
    for (const auto& command : permission.commands_deny) {
      auto& grants = table_.denied[prefix + command];
      grants.insert(grants.end(), contexts_.begin(), contexts_.end());
    }
    // A scope's entries are values, not routes: each permission contributes its own once.
    if (permission.scope && scoped_.insert(key + ":" + permission.identifier).second) {
      // Scopes are collected per service, not per command, so entries from different permissions
      // of one service end up in the same lists.
      Scope& global = table_.global_scopes[service_key(key)];
      global.allow.insert(global.allow.end(), permission.scope->allow.begin(),
                          permission.scope->allow.end());
      global.deny.insert(global.deny.end(), permission.scope->deny.begin(),
                         permission.scope->deny.end());
    }
  }

  // Held by reference, so the catalog must outlive the resolver.
  const PermissionCatalog& catalog_;
  std::vector<CommandGrant> contexts_;
  std::vector<std::string> open_sets_;
  std::set<std::string> scoped_;
  GrantTable table_;
};

}  // namespace

std::string service_key(std::string_view catalog_key) {
  constexpr std::string_view kCore = "core:";
  // substr stops at the end of a shorter key, so "dialog" or an empty key just compares unequal
  // and is returned unchanged.
  if (catalog_key.substr(0, kCore.size()) == kCore) catalog_key.remove_prefix(kCore.size());
  return std::string(catalog_key);
}

Result<PermissionCatalog> load_permission_catalog(std::string_view json) {
  auto parsed = Json::parse(json);
  if (!parsed) return Error{"permission catalog: " + parsed.error().message};
  // Has to pass before as_object is used below; it also refuses a service given twice, so the
  // emplace in the loop always inserts.
  if (auto checked = check_map(parsed.value(), "permission catalog"); !checked) {
    return checked.error();
  }
  PermissionCatalog catalog;
  for (const auto& [key, value] : parsed.value().as_object()) {
    // A key such as "core:" would leave service_key with nothing, and every command key built from
    // it without a service name.
    if (key.empty() || key.back() == ':') return Error{"permission catalog: bad key `" + key + "`"};
    auto service = decode_service(key, value);
    if (!service) return service.error();
    catalog.emplace(key, std::move(service.value()));
  }
  // Runs after all services are loaded, so a default set may name members of another service
  // whatever their order in the text.
  if (auto checked = check_set_members(catalog); !checked) return checked.error();
  return catalog;
}

Result<GrantTable> resolve_grants(const PermissionCatalog& catalog,
                                  std::string_view capability_json) {
  auto parsed = Json::parse(capability_json);
  if (!parsed) return Error{"capability: " + parsed.error().message};
  const Json& capability = parsed.value();
  if (auto checked = check_members(
          capability, "capability",
          {"identifier", "description", "windows", "webviews", "local", "remote", "permissions"});
      !checked) {
    return checked.error();
  }
  const Json* identifier = capability.find("identifier");
  if (!identifier || !identifier->is_string() || identifier->as_string().empty()) {
    return Error{"capability: needs a non-empty `identifier`"};
  }
  const std::string where = "capability `" + identifier->as_string() + "`";
  if (const Json* description = capability.find("description");
      description && !description->is_string()) {
    return Error{where + ": `description`: expected a string"};
  }
  auto windows = string_list(capability, "windows", where);
  if (!windows) return windows.error();
  auto webviews = string_list(capability, "webviews", where);
  if (!webviews) return webviews.error();
  // Missing and empty lists count the same here. One of the two is enough; the other then stays
  // empty in every grant.
  if (windows.value().empty() && webviews.value().empty()) {
    return Error{where + ": names no window or web view"};
  }
  // Local content is covered unless the capability says "local": false.
  bool local = true;
  if (const Json* flag = capability.find("local")) {
    if (!flag->is_bool()) return Error{where + ": `local`: expected a boolean"};
    local = flag->as_bool();
  }
  std::vector<std::string> remote_urls;
  if (const Json* remote = capability.find("remote")) {
    if (auto checked = check_members(*remote, where + ": remote", {"urls"}); !checked) {
      return checked.error();
    }
    auto urls = string_list(*remote, "urls", where + ": remote");
    if (!urls) return urls.error();
    remote_urls = std::move(urls.value());
  }

  // One grant per context the capability applies in, for every route to a permission.
  std::vector<CommandGrant> contexts;
  // The copies share the label patterns and differ only in origin. With `local` left out and two
  // remote URLs there are three contexts: one with local set, and two that keep local false and
  // carry a URL pattern each.
  CommandGrant base;
  base.windows = windows.value();
  base.webviews = webviews.value();
  if (local) {
    contexts.push_back(base);
    contexts.back().local = true;
  }
  for (const auto& url : remote_urls) {
    contexts.push_back(base);
    contexts.back().remote_url_pattern = url;
  }
  // Reached when `local` is false and no remote URL is given.
  if (contexts.empty()) return Error{where + ": applies to neither local nor remote content"};

  // The field must be present, but an empty list passes and gives a table without grants.
  if (!capability.find("permissions")) return Error{where + ": needs `permissions`"};
  auto references = string_list(capability, "permissions", where);
  if (!references) return references.error();
  Resolver resolver(catalog, std::move(contexts));
  for (const auto& reference : references.value()) {
    // Without a catalog key, a reference would name one of the shell's own commands; the shell
    // declares none, so such a reference is as unknown as a misspelt one.
    if (reference.find(':') == std::string::npos) {
      return Error{where + ": unknown permission `" + reference + "`"};
    }
    // The reference is known to hold a colon here, so the empty owner is not used. For ":x" the
    // key itself is empty, which no catalog entry has, and visit reports an unknown permission.
    const auto [key, name] = split_reference(reference, "");
    if (auto visited = resolver.visit(key, name, reference); !visited) {
      return Error{where + ": " + visited.error().message};
    }
  }
  return resolver.take();
}

}  // namespace tarn
