#pragma once
// The content security policy of every document the shell's web views show.

#include <string>
#include <vector>

#include "config/build_settings.hpp"
#include "config/shell_config.hpp"
#include "framework/result.hpp"

namespace tarn {

// The origins the page may use, from the build settings, and the framework's own schemes.
// Panics on extra navigation origins that do not parse.
OriginSettings origin_settings(const BuildSettings& settings);

// The variable through which the end-to-end tests name extra navigation origins (";"-separated)
// to a build with test hooks.
inline constexpr const char* kTestExtraNavigationOriginVariable =
    "TARN_TEST_EXTRA_NAVIGATION_ORIGIN";

// The origins besides the web application's that a window may navigate to: the build setting's
// list, then, only in a build with test hooks, `test_origins` (the value of the variable above,
// or null). An entry that is not a plain http or https origin is an error naming its source.
Result<std::vector<std::string>> extra_navigation_origins(const BuildSettings& settings,
                                                          const char* test_origins);

// Eight directives, each its name and sources joined by single spaces, joined by "; ".
std::string content_security_policy(const OriginSettings& origins);

}  // namespace tarn
