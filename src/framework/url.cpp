/*
 * Reduces a URL to scheme, host and port so that origins compare as plain values. parse_origin()
 * works from the left: scheme, "//", authority, then the host and port inside it, and it gives
 * nothing as soon as a piece does not fit.
 */
#include "framework/url.hpp"

#include <algorithm>

#include "framework/ascii.hpp"

namespace tarn {
namespace {

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !ascii_is_alpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return ascii_is_alnum(c) || c == '+' || c == '-' || c == '.'; });
}

}  // namespace

std::optional<Origin> parse_origin(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon))) return std::nullopt;
  Origin origin;
  origin.scheme = ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, end);
  // Credentials end at the last "@" of the authority: "https://app@evil/" is the host "evil".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host has colons of its own, so its port is looked for only after the "]":
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  // A trailing dot names the same host in DNS but is not the same origin; keep it as written.
  origin.host = ascii_lower(host);
  origin.port = default_port(origin.scheme);
  if (!port.empty()) {
    // At most five digits keeps stoi from overflowing; 99999 still gets through and is refused by
    // the range check below.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ascii_is_digit))
      return std::nullopt;
    const int value = std::stoi(std::string(port));
    if (value > 65535) return std::nullopt;
    origin.port = value;
  }
  return origin;
}

bool url_is_under(std::string_view url, std::string_view location) {
  const auto a = parse_origin(url);
  const auto b = parse_origin(location);
  // Two texts that both fail to parse are not under each other, even when they are identical.
  return a && b && *a == *b;
}

std::string resolve_content_url(std::string_view location, std::string_view path) {
  std::string base(location);
  if (base.empty() || base.back() != '/') base.push_back('/');
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return base + std::string(path);
}

}  // namespace tarn
