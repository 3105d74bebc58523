#pragma once
// Where a window's top-level document may go. A page of another origin must never become the
// document that speaks for the application, so every top-level navigation (links, scripts, forms,
// meta refresh, history, and each server redirect of a top-level load) passes through one pure
// decision.

#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace tarn {

enum class NavigationVerdict {
  load,             // the window goes there
  open_in_browser,  // stopped; a web page the caller may hand to the user's browser
  drop,             // stopped; nothing else happens
};

struct NavigationPolicy {
  std::string app_origin;                  // the web application's origin (a root URL is fine)
  std::vector<std::string> extra_origins;  // origins that may load too (e.g. a sign-in provider)
};

// The web application's origin and the extra origins load, compared as parsed origins (scheme,
// host and port with default ports; user-info ignored; ASCII case-insensitive; a trailing dot
// makes another host). Any other http or https URL is `open_in_browser`; the caller still checks
// that the page may open it (the opener's grant and scope). Everything else is `drop`: other
// schemes (file:, data:, javascript:, blob:, custom schemes, the framework's asset scheme) and
// URLs that do not parse. That includes about:blank: the application never navigates its
// windows there, and a blank top-level document would strand the window with nothing to go back
// to, in an origin inherited from whoever navigated it.
NavigationVerdict decide_navigation(const NavigationPolicy& policy, std::string_view target_url);

// The build setting's list of extra navigation origins: origins separated by ";", blanks around
// each trimmed, empty entries skipped ("" is the empty list). Each entry must be a plain origin,
// "http[s]://host[:port]" with at most a trailing "/"; a path, query, fragment, user-info,
// wildcard or another scheme is an error that names the entry, so a misconfigured build fails
// instead of allowing something unintended. Entries come back without the trailing "/".
Result<std::vector<std::string>> parse_origin_list(std::string_view text);

}  // namespace tarn
