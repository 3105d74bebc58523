#include "framework/acl.hpp"

#include "framework/url.hpp"

namespace tarn {
namespace {

bool grant_matches(const CommandGrant& grant, std::string_view label, bool local,
                   std::string_view url) {
  const bool context = grant.local ? local : (!local && glob_match(grant.remote_url_pattern, url));
  if (!context) return false;
  for (const auto& pattern : grant.windows) {
    if (glob_match(pattern, label)) return true;
  }
  // Each window hosts one web view under the same label.
  for (const auto& pattern : grant.webviews) {
    if (glob_match(pattern, label)) return true;
  }
  return false;
}

bool any_matches(const std::map<std::string, std::vector<CommandGrant>>& table, std::string_view key,
                 std::string_view label, bool local, std::string_view url) {
  const auto found = table.find(std::string(key));
  if (found == table.end()) return false;
  for (const auto& grant : found->second) {
    if (grant_matches(grant, label, local, url)) return true;
  }
  return false;
}

bool scope_entry_matches(const Json& entry, std::string_view url) {
  const Json* pattern = entry.find("url");
  return pattern && pattern->is_string() && glob_match(pattern->as_string(), url);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, never exponential.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool command_allowed(const GrantTable& grants, std::string_view key, std::string_view window_label,
                     bool local, std::string_view url) {
  return any_matches(grants.allowed, key, window_label, local, url) &&
         !any_matches(grants.denied, key, window_label, local, url);
}

bool url_in_scope(const Scope& scope, std::string_view url) {
  bool allowed = false;
  for (const auto& entry : scope.allow) allowed = allowed || scope_entry_matches(entry, url);
  for (const auto& entry : scope.deny) {
    if (scope_entry_matches(entry, url)) return false;
  }
  return allowed;
}

}  // namespace tarn
