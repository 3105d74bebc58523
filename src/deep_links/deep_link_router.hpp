#pragma once
// The deep-link router: every way a link reaches the running shell comes in here. A cold start
// by a link and a link the desktop opens while the shell runs arrive through the deep-link
// service; a later launch's arguments arrive through the single-instance service. Each route
// keeps its own rule for which candidates are links (the second launch takes only arguments
// that begin byte for byte with "tarn://"; the others any URL of the configured schemes), every
// route refuses a link over kMaxDeepLinkBytes, and every route ends in the same hand-off: the
// route's log line, the last link parked for a page that is not listening yet, "main" shown and
// focused, one "deep-link" page event per link.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace tarn {

class DeepLinkService;

enum class DeepLinkRoute { cold_start, open_url, single_instance };

// The longest deep link taken, in bytes: a link names something, it does not carry it.
inline constexpr std::size_t kMaxDeepLinkBytes = 64 * 1024;

// The candidates that are links on `route`, in their order. Cold start and open: a URL whose
// scheme (before the first ':') is one of `schemes`, compared in ASCII without case. Second
// launch: a text beginning with the seven bytes "tarn://", case and all (`schemes` is not
// consulted). On every route a candidate longer than kMaxDeepLinkBytes is refused with one
// warning record under the "deep_link" target that gives its length. Any thread.
std::vector<std::string> deep_links_of(DeepLinkRoute route, std::span<const std::string> candidates,
                                       const std::vector<std::string>& schemes);

// The hand-off every route ends in, for links its filter already admitted: logs the route's
// line, parks the last link, shows and focuses "main" and sends one "deep-link" event per link
// to every page. Without "main" the link is only parked. Does nothing for an empty delivery.
// Main thread.
void hand_off_deep_links(const AppHandle& app, DeepLinkRoute route,
                         const std::vector<std::string>& urls);

// The second-launch route: a later launch's arguments (program path first; none for a
// launcher's re-activation) and its working directory, which is not used. "main" is shown and
// focused on every call, links or not; the links among the arguments after the program path are
// then logged, parked and sent, and "main" is not shown a second time. Main thread, after setup.
void route_second_launch(const AppHandle& app, const std::vector<std::string>& args,
                         const std::string& working_directory);

// The desktop's routes: hands each batch the service announces while the shell runs to the
// page, then the links this launch was opened with (cold start), in that order of wiring.
// Called once by the setup routine, on the main thread.
void route_desktop_deep_links(const AppHandle& app, DeepLinkService& service);

}  // namespace tarn
