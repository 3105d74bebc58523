#include "deep_links/deep_link_router.hpp"

#include <algorithm>

#include "deep_links/pending_deep_link.hpp"
#include "framework/ascii.hpp"
#include "logging/shell_log.hpp"
#include "services/deep_link/deep_link_service.hpp"

namespace tarn {
namespace {

// The prefix a second launch's argument must begin with, byte for byte.
constexpr std::string_view kSecondLaunchPrefix = "tarn://";

const char* route_line(DeepLinkRoute route) {
  switch (route) {
    case DeepLinkRoute::cold_start:
      return "Deep link via get_current (cold start): ";
    case DeepLinkRoute::open_url:
      return "Deep link via on_open_url: ";
    case DeepLinkRoute::single_instance:
      return "Deep link via single-instance: ";
  }
  return "";
}

bool within_bound(std::string_view url) {
  if (url.size() <= kMaxDeepLinkBytes) return true;
  log(Level::warn, "deep_link",
      "deep link refused: " + std::to_string(url.size()) + " bytes, more than " +
          std::to_string(kMaxDeepLinkBytes));
  return false;
}

bool has_scheme_of(std::string_view url, const std::vector<std::string>& schemes) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto scheme = ascii_lower(url.substr(0, colon));
  return std::any_of(schemes.begin(), schemes.end(),
                     [&](const std::string& s) { return ascii_lower(s) == scheme; });
}

bool passes_route_rule(DeepLinkRoute route, std::string_view url,
                       const std::vector<std::string>& schemes) {
  switch (route) {
    case DeepLinkRoute::cold_start:
    case DeepLinkRoute::open_url:
      return has_scheme_of(url, schemes);
    case DeepLinkRoute::single_instance:
      return url.starts_with(kSecondLaunchPrefix);
  }
  return false;
}

void log_and_park(const AppHandle& app, DeepLinkRoute route, const std::vector<std::string>& urls) {
  if (log_enabled(Level::info)) {
    log(Level::info, kShellLogTarget, route_line(route) + std::to_string(urls.size()) + " url(s)");
  }
  if (auto pending = app.try_state<PendingDeepLinkState>()) pending->park(urls.back());
}

void emit_all(const AppHandle& app, const std::vector<std::string>& urls) {
  for (const auto& url : urls) app.emit("deep-link", Json(url));
}

}  // namespace

std::vector<std::string> deep_links_of(DeepLinkRoute route, std::span<const std::string> candidates,
                                       const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (const auto& candidate : candidates) {
    // The route's rule first: a text that is no link of the route is not worth a warning.
    if (passes_route_rule(route, candidate, schemes) && within_bound(candidate)) {
      links.push_back(candidate);
    }
  }
  return links;
}

void hand_off_deep_links(const AppHandle& app, DeepLinkRoute route,
                         const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  log_and_park(app, route, urls);
  const auto main = app.get_window("main");
  if (!main) return;
  (void)main->show_and_focus();
  emit_all(app, urls);
}

void route_second_launch(const AppHandle& app, const std::vector<std::string>& args,
                         const std::string& /*working_directory*/) {
  if (auto main = app.get_window("main")) (void)main->show_and_focus();
  if (args.empty()) return;
  const auto urls =
      deep_links_of(DeepLinkRoute::single_instance, std::span(args).subspan(1), /*schemes=*/{});
  if (urls.empty()) return;
  log_and_park(app, DeepLinkRoute::single_instance, urls);
  if (app.get_window("main")) emit_all(app, urls);
}

void route_desktop_deep_links(const AppHandle& app, DeepLinkService& service) {
  service.on_open_url([app](const std::vector<std::string>& urls) {
    hand_off_deep_links(app, DeepLinkRoute::open_url, urls);
  });
  if (auto current = service.get_current(); current && current.value()) {
    hand_off_deep_links(app, DeepLinkRoute::cold_start, *current.value());
  }
}

}  // namespace tarn
