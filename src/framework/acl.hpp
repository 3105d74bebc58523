#pragma once
// The grant check for framework and service commands.

#include <string_view>

#include "framework/grants.hpp"

namespace tarn {

// "*" matches any run of characters, "?" any one character; everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a grant allows `key` ("plugin:<service>|<command>") for this caller and no denial
// matches it.
bool command_allowed(const GrantTable& grants, std::string_view key, std::string_view window_label,
                     bool local, std::string_view url);

// Whether a scope lets `url` through: some allowed {"url": pattern} matches and no denied one.
bool url_in_scope(const Scope& scope, std::string_view url);

}  // namespace tarn
