/*
 * Sorts top-level navigations by comparing parsed origins, detects those that another origin
 * started without a gesture, and reads the list of extra origins from text. Nothing is kept
 * between calls: the policy's origins are parsed anew for each decision, and an origin that does
 * not parse never matches a target.
 */
#include "framework/navigation.hpp"

#include <algorithm>

#include "framework/url.hpp"

namespace tarn {
namespace {

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Host and port characters only: no path, query, fragment, user-info, wildcard, escape or
// anything outside ASCII.
bool plain_authority(std::string_view authority) {
  // A ':' at the end announces a port without giving one. Brackets are accepted only when the text
  // begins with one, as in "[::1]:8080".
  if (authority.empty() || authority.back() == ':') return false;
  const bool literal = authority.front() == '[';
  return std::all_of(authority.begin(), authority.end(), [literal](char c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || c == '-' || c == '.' || c == '_' || c == ':' ||
           (literal && (c == '[' || c == ']'));
  });
}

Result<std::string> parse_plain_origin(std::string_view entry) {
  auto fail = [entry](std::string_view why) {
    return Error{"invalid navigation origin `" + std::string(entry) + "`: " + std::string(why)};
  };
  std::string_view text = entry;
  if (text.ends_with('/')) text.remove_suffix(1);
  const auto origin = parse_origin(text);
  if (!origin || !is_web_scheme(origin->scheme)) return fail("expected an http or https origin");
  if (text.find('*') != std::string_view::npos) return fail("wildcards are not supported");
  // Checks the raw text, since a parsed origin no longer shows user-info; '@', '/', '?' and '#'
  // are all outside the accepted characters.
  if (!plain_authority(text.substr(text.find("://") + 3))) {
    return fail("expected scheme://host[:port] and nothing else");
  }
  return std::string(text);
}

}  // namespace

NavigationVerdict decide_navigation(const NavigationPolicy& policy, std::string_view target_url) {
  const auto target = parse_origin(target_url);
  if (!target || !is_web_scheme(target->scheme)) return NavigationVerdict::drop;
  if (parse_origin(policy.app_origin) == target) return NavigationVerdict::load;
  for (const auto& extra : policy.extra_origins) {
    if (parse_origin(extra) == target) return NavigationVerdict::load;
  }
  return NavigationVerdict::open_in_browser;
}

bool started_unasked_by_another_origin(const NavigationStart& start) {
  if (start.user_gesture || start.revisit || start.by_the_shell || start.top_document.empty())
    return false;
  const auto top = parse_origin(start.top_document);
  // A top document that does not parse is tested first; otherwise a referrer that also fails to
  // parse could compare equal to it and pass as the same origin.
  return !top || parse_origin(start.referrer) != top;
}

Result<std::vector<std::string>> parse_origin_list(std::string_view text) {
  std::vector<std::string> origins;
  while (true) {
    const auto semicolon = text.find(';');
    const std::string_view entry = trim(text.substr(0, semicolon));
    if (!entry.empty()) {
      auto origin = parse_plain_origin(entry);
      // One bad entry discards the whole list, including entries already accepted.
      if (!origin) return origin.error();
      origins.push_back(std::move(origin.value()));
    }
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return origins;
}

}  // namespace tarn
