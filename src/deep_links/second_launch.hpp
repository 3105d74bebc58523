#pragma once
// Deep links: every route ends in one hand-off to the page.

#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarn {

enum class DeepLinkRoute { cold_start, open_url, single_instance };

// Logs the route's line, parks the last URL, shows and focuses "main" and sends one "deep-link"
// event per URL. Does nothing for an empty delivery.
void hand_off_deep_links(const AppHandle& app, DeepLinkRoute route,
                         const std::vector<std::string>& urls);

// The arguments of a second launch that are links of the scheme: the program path skipped, then
// every argument beginning with the seven bytes "tarn://" and no longer than kMaxDeepLinkBytes
// (a longer one is refused with a warning).
std::vector<std::string> second_launch_urls(const std::vector<std::string>& args);

// A second launch handed to this instance (program path first); the shell calls it on the main
// thread, after setup.
void handle_second_launch(const AppHandle& app, const std::vector<std::string>& args,
                          const std::string& working_directory);

}  // namespace tarn
