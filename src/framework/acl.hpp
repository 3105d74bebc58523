#pragma once
// The grant check for framework and service commands.

#include <optional>
#include <string>
#include <string_view>

#include "framework/grants.hpp"

namespace tarn {

// "*" matches any run of characters, "?" any one character; everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a grant allows `key` ("plugin:<service>|<command>") for this caller and no denial
// matches it.
bool command_allowed(const GrantTable& grants, std::string_view key, std::string_view window_label,
                     bool local, std::string_view url);

// What the caller's grants of `key` let the service act on: the command scopes of every grant that
// matches the caller, then the service's global scope. Nothing when no grant allows the call or a
// denial matches it.
std::optional<Scope> granted_scope(const GrantTable& grants, std::string_view key,
                                   std::string_view window_label, bool local, std::string_view url);

// The form of `url` that scope patterns are matched against (the scheme in lower case), or nothing
// when it is no URL to hand to another application at all: empty or longer than 16 KiB, a control
// character anywhere, a blank at either end, no valid scheme, http or https without a host, or a
// mailto with an attachment field.
std::optional<std::string> scoped_url(std::string_view url);

// Whether a scope lets `url` through: it passes scoped_url() and, in that form, some allowed
// {"url": pattern} matches it and no denied one does.
bool url_in_scope(const Scope& scope, std::string_view url);

}  // namespace tarn
