/*
 * Turns GIO's answer about a URL's proxy into the string libcurl takes. system_proxy_for asks the
 * default resolver, copies the answer and hands it to curl_proxy_from, which returns the first
 * entry that curl_proxy_of can translate. An empty string and an empty optional differ throughout:
 * the first is a usable answer, a direct connection, and the second means there is none. Apart
 * from one trailing slash, a malformed entry is not repaired but passed over for the next.
 */
#include "services/updater/proxy.hpp"

#include <gio/gio.h>

#include <string_view>
#include <vector>

#include "framework/ascii.hpp"

namespace tarn {
namespace {

struct SchemeMapping {
  std::string_view gio;
  std::string_view curl;
};

// GIO's proxy schemes and libcurl's names for the same client.
constexpr SchemeMapping kSchemes[] = {
    {"http", "http"},     {"https", "https"},     {"socks5", "socks5h"},
    {"socks", "socks5h"}, {"socks4a", "socks4a"}, {"socks4", "socks4"},
};

// False for an empty string, so "host:" with nothing after the colon is refused.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!ascii_is_digit(c)) return false;
  }
  return !s.empty();
}

// "host", "host:port", "[v6]" or "[v6]:port", with a host.
bool valid_host_and_port(std::string_view host_port) {
  if (host_port.starts_with('[')) {
    const auto close = host_port.find(']');
    // A closing bracket at index 1 is "[]", an address without a host.
    if (close == std::string_view::npos || close == 1) return false;
    const auto rest = host_port.substr(close + 1);
    return rest.empty() || (rest.starts_with(':') && all_digits(rest.substr(1)));
  }
  // The first colon has to start the port, so an IPv6 address without brackets is refused:
  // "fe80::1" leaves ":1", which is not all digits.
  const auto colon = host_port.find(':');
  if (colon == 0 || host_port.empty()) return false;
  return colon == std::string_view::npos || all_digits(host_port.substr(colon + 1));
}

std::optional<std::string> curl_proxy_of(std::string_view entry) {
  const auto separator = entry.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lower(entry.substr(0, separator));
  std::string_view authority = entry.substr(separator + 3);
  if (scheme == "direct") {
    return authority.empty() ? std::optional<std::string>("") : std::nullopt;
  }
  if (authority.ends_with('/')) authority.remove_suffix(1);
  for (char c : authority) {
    // Where char is signed, a byte of 0x80 or above would be negative and count as a control
    // character without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '/' || c == '?' || c == '#' || c == '\\') {
      return std::nullopt;
    }
  }
  // The host starts after the last "@". Only that part is checked for its form; the user
  // information goes to libcurl as it was given.
  const auto at = authority.rfind('@');
  if (!valid_host_and_port(at == std::string_view::npos ? authority : authority.substr(at + 1))) {
    return std::nullopt;
  }
  for (const auto& mapping : kSchemes) {
    if (scheme == mapping.gio) return std::string(mapping.curl) + "://" + std::string(authority);
  }
  return std::nullopt;
}

// An answer's entry as an error may name it: without a user name or password.
std::string without_user_info(std::string_view entry) {
  const auto separator = entry.find("://");
  if (separator == std::string_view::npos) return std::string(entry);
  const auto at = entry.find('@', separator);
  if (at == std::string_view::npos) return std::string(entry);
  return std::string(entry.substr(0, separator + 3)) + std::string(entry.substr(at + 1));
}

// GIO without a proxy module answers "direct://" for every URL through its dummy resolver, which
// reads no setting at all; that is no answer to prefer over the environment.
bool is_dummy_resolver(GProxyResolver* resolver) {
  GIOExtensionPoint* point = g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  GIOExtension* dummy =
      point != nullptr ? g_io_extension_point_get_extension_by_name(point, "dummy") : nullptr;
  return dummy != nullptr && G_OBJECT_TYPE(resolver) == g_io_extension_get_type(dummy);
}

}  // namespace

std::optional<std::string> curl_proxy_from(std::span<const std::string> resolver_answer) {
  for (const auto& entry : resolver_answer) {
    if (auto proxy = curl_proxy_of(entry)) return proxy;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> system_proxy_for(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not ours to release
  if (resolver == nullptr || is_dummy_resolver(resolver)) return std::optional<std::string>();
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (proxies == nullptr) {
    std::string message = error != nullptr ? error->message : "no answer";
    g_clear_error(&error);
    return Error{"cannot find the proxy for " + url + ": " + message};
  }
  // Copied so that the resolver's list can be freed here, ahead of the returns below.
  std::vector<std::string> answer;
  for (gchar** proxy = proxies; *proxy != nullptr; ++proxy) answer.emplace_back(*proxy);
  g_strfreev(proxies);
  auto proxy = curl_proxy_from(answer);
  if (!proxy) {
    std::string named;
    for (const auto& entry : answer)
      named += (named.empty() ? "" : ", ") + without_user_info(entry);
    return Error{"the proxy settings name no proxy the updater can use for " + url + " (" + named +
                 ")"};
  }
  return std::optional<std::string>(std::move(*proxy));
}

}  // namespace tarn
