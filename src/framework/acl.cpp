/*
 * Answers two questions: may this caller run this command, and may this URL be handed to another
 * application. A command is looked up by key in the allowed and denied tables, where a grant fits
 * by the caller's origin and by its window label. The scopes of the fitting grants are gathered
 * into one, and a URL is checked against it after scoped_url has refused or normalised it. Nothing
 * here keeps state; the grant table is only read.
 */
#include "framework/acl.hpp"

#include "framework/ascii.hpp"
#include "framework/url.hpp"

namespace tarn {
namespace {

bool grant_matches(const CommandGrant& grant, std::string_view label, bool local,
                   std::string_view url) {
  // A grant is for local content or for remote pages, not both: a local grant ignores the URL, and
  // a remote one never fits local content even if its pattern would match.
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

bool any_matches(const std::map<std::string, std::vector<CommandGrant>>& table,
                 std::string_view key, std::string_view label, bool local, std::string_view url) {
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

void append_scope(Scope& to, const Scope& from) {
  to.allow.insert(to.allow.end(), from.allow.begin(), from.allow.end());
  to.deny.insert(to.deny.end(), from.deny.begin(), from.deny.end());
}

// A handler longer than this is no link a page needs; a shorter bound also keeps every URL within
// the length of one command-line argument.
constexpr std::size_t kMaxScopedUrl = 16 * 1024;

int hex_value(char c) {
  if (ascii_is_digit(c)) return c - '0';
  const char lower = ascii_lower(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape counts only when two hex digits follow: "%41" becomes "A", while "%4" or "%zz" is
    // copied as it stands. One pass is made, so "%2541" ends as "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Mail clients take "attach" and "attachment" fields as files to send along: a page must never
// pick the user's files that way. Any field whose name holds "attach" counts, in any case and
// percent-encoded or not.
bool mailto_names_an_attachment(std::string_view rest) {
  const auto query = rest.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view fields = rest.substr(query + 1);
  if (const auto fragment = fields.find('#'); fragment != std::string_view::npos) {
    fields = fields.substr(0, fragment);
  }
  while (!fields.empty()) {
    const auto end = fields.find_first_of("&;");
    const std::string_view field = fields.substr(0, end);
    // A field without "=" is all name, as find then returns npos. In "subject=x&%41ttach=/f" the
    // second name decodes to "Attach" and is lowered before the search.
    const std::string name = ascii_lower(percent_decoded(field.substr(0, field.find('='))));
    if (name.find("attach") != std::string::npos) return true;
    // Must come before the prefix is removed: npos + 1 wraps to 0, and the loop would never end.
    if (end == std::string_view::npos) break;
    fields.remove_prefix(end + 1);
  }
  return false;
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
      // After a mismatch the latest "*" takes one more character and matching restarts behind it.
      // With "*.b" on "a.b.b" the first ".b" fits but text is left over, so the star grows until
      // it covers "a.b".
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
  // A matching denial wins over any number of grants, and a key missing from the allowed table is
  // refused.
  return any_matches(grants.allowed, key, window_label, local, url) &&
         !any_matches(grants.denied, key, window_label, local, url);
}

std::optional<Scope> granted_scope(const GrantTable& grants, std::string_view key,
                                   std::string_view window_label, bool local,
                                   std::string_view url) {
  if (!command_allowed(grants, key, window_label, local, url)) return std::nullopt;
  Scope scope;
  // The key is surely present: command_allowed has just found a grant under it.
  const auto& matching = grants.allowed.find(std::string(key))->second;
  for (const auto& grant : matching) {
    if (!grant.scope || !grant_matches(grant, window_label, local, url)) continue;
    if (const auto found = grants.command_scopes.find(*grant.scope);
        found != grants.command_scopes.end()) {
      append_scope(scope, found->second);
    }
  }
  // "plugin:<service>|<command>"
  const auto bar = key.find('|');
  // 7 is the length of "plugin:", which the key must begin with. For "plugin:opener|open_url" the
  // bar is at 13, so 6 characters from 7 give "opener".
  const std::string service(key.substr(7, bar == std::string_view::npos ? bar : bar - 7));
  if (const auto global = grants.global_scopes.find(service);
      global != grants.global_scopes.end()) {
    append_scope(scope, global->second);
  }
  return scope;
}

std::optional<std::string> scoped_url(std::string_view url) {
  if (url.empty() || url.size() > kMaxScopedUrl) return std::nullopt;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
    // there and be refused as control characters.
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
  }
  if (url.front() == ' ' || url.back() == ' ') return std::nullopt;
  // The scheme: a letter, then letters, digits, "+", "-" and "."; so never an option ("-x").
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !ascii_is_alpha(url[0])) return std::nullopt;
  for (const char c : url.substr(0, colon)) {
    if (!ascii_is_alnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  const std::string scheme = ascii_lower(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    const auto origin = parse_origin(url);
    if (!origin || origin->host.empty() || origin->host == "[]") return std::nullopt;
  } else if (scheme == "mailto" && mailto_names_an_attachment(rest)) {
    return std::nullopt;
  }
  return scheme + ":" + std::string(rest);
}

bool url_in_scope(const Scope& scope, std::string_view url) {
  const auto scoped = scoped_url(url);
  if (!scoped) return false;
  bool allowed = false;
  // With no allow entry the result stays false.
  for (const auto& entry : scope.allow) allowed = allowed || scope_entry_matches(entry, *scoped);
  for (const auto& entry : scope.deny) {
    if (scope_entry_matches(entry, *scoped)) return false;
  }
  return allowed;
}

}  // namespace tarn
