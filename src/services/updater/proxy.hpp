#pragma once
// Which proxy the updater's transfers take: the one GIO's proxy resolver names for each URL, as
// for the web view's own loads. The resolver reads the desktop's proxy settings (GNOME's, or
// libproxy's sources: environment, PAC, WPAD), so a proxy set in the desktop's settings, with no
// environment variables, is found; its answer is handed to libcurl.

#include <optional>
#include <span>
#include <string>

#include "framework/result.hpp"

namespace tarn {

// The libcurl proxy (CURLOPT_PROXY) for the first entry of a proxy resolver's answer libcurl can
// use: "" for "direct://" (no proxy, whatever the environment says), "scheme://[user@]host[:port]"
// otherwise. GIO's SOCKS5 and plain "socks" clients let the proxy resolve host names, so those
// become libcurl's "socks5h". None when no entry is usable (another scheme, no host, a path, a
// blank or control character).
std::optional<std::string> curl_proxy_from(std::span<const std::string> resolver_answer);

// What libcurl is told about `url`'s proxy: none when GIO has no proxy support here (its dummy
// resolver, which answers "direct://" for everything without reading any setting), so that
// libcurl keeps following the proxy environment variables; otherwise curl_proxy_from's answer.
// An error when the lookup fails or names no proxy libcurl can use. Blocking (a PAC script may
// be fetched and run): worker threads only.
Result<std::optional<std::string>> system_proxy_for(const std::string& url);

}  // namespace tarn
