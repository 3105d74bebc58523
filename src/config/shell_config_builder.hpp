#pragma once

#include "config/build_settings.hpp"
#include "config/shell_config.hpp"

namespace tarn {

// Builds the whole configuration record from the build settings. Panics on a value that does not
// parse (which the compiled-in values never do).
ShellConfig build_shell_config(const BuildSettings& settings);

// The product's name and version as build_shell_config sets them, for answers given before the
// configuration is built (the command line's --version). Any thread.
std::string_view product_name();
std::string_view product_version();

// What the framework is told of the shell: identity, windows, policy and grants.
AppConfig app_config(const ShellConfig& config);

// The two windows the shell opens, "splashscreen" first.
std::vector<WindowSpec> window_set(const std::string& product_name);

// The compiled-in window icon: a thick ring on a transparent background, 32 x 32 RGBA.
Image default_window_icon();

}  // namespace tarn
