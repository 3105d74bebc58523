#pragma once
// The deep-link router: the hand-off every route a link reaches the running shell by ends in.
// Which candidates are links, on which route, is the deep-link service's decision
// (services/deep_link/deep_link_service.hpp); the router takes the links it admitted: the route's
// log line, the last link parked for a page that is not listening yet, "main" shown and focused,
// one "deep-link" page event per link.

#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarn {

enum class DeepLinkRoute { cold_start, open_url, single_instance };

// The hand-off of the cold-start and open routes: logs the route's line, parks the last link,
// shows and focuses "main" and sends one "deep-link" event per link to every page. Without
// "main" the link is only parked. Does nothing for an empty delivery. Main thread.
void hand_off_deep_links(const AppHandle& app, DeepLinkRoute route,
                         const std::vector<std::string>& urls);

// The hand-off of a later launch: "main" is shown and focused on every call, links or not; the
// links are then logged, parked and sent, and "main" is not shown a second time.
void hand_off_second_launch(const AppHandle& app, const std::vector<std::string>& urls);

}  // namespace tarn
