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

// What the engine says about who started a navigation of a window's top document.
struct NavigationStart {
  std::string top_document;   // the URL the window's top document committed with; "" before one
  std::string referrer;       // the Referer the request carries; "" when it carries none
  bool user_gesture = false;  // a user's gesture (a click, a key) started it
  bool revisit = false;       // back, forward or reload: a document the window's history holds
  bool by_the_shell = false;  // the shell asked for it (the first page, recovery, the way home)
};

// Whether a document of another origin than the top document's started the navigation without
// a user's gesture: a frame's script moving the whole window (top.location on a timer). Browsers
// refuse that, and so does the shell: neither the window nor the user's browser goes there. The
// engine does not say which frame started a navigation; its Referer names the document that did
// (its origin at least, by any referrer policy but "no-referrer"). A Referer of another origin,
// or none at all (a frame can hide it), is taken for another origin's. So the application's own
// document with a referrer policy that sends nothing also navigates only from a gesture; and a
// window that has shown no document yet has no frame to start anything.
bool started_unasked_by_another_origin(const NavigationStart& start);

// The build setting's list of extra navigation origins: origins separated by ";", blanks around
// each trimmed, empty entries skipped ("" is the empty list). Each entry must be a plain origin,
// "http[s]://host[:port]" with at most a trailing "/"; a path, query, fragment, user-info,
// wildcard or another scheme is an error that names the entry, so a misconfigured build fails
// instead of allowing something unintended. Entries come back without the trailing "/".
Result<std::vector<std::string>> parse_origin_list(std::string_view text);

}  // namespace tarn
