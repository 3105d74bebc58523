#pragma once
// The content security policy of every document the shell's web views show.

#include <string>

#include "config/build_settings.hpp"
#include "config/shell_config.hpp"

namespace tarn {

// The origins the page may use, from the build settings, and the framework's own schemes.
OriginSettings origin_settings(const BuildSettings& settings);

// Eight directives, each its name and sources joined by single spaces, joined by "; ".
std::string content_security_policy(const OriginSettings& origins);

}  // namespace tarn
