/*
 * Carries links that were already admitted to the page: each is sent as an event, and the last is
 * also parked for a page that is not listening yet. Both entry points park before they send, and
 * differ in when "main" is raised: only for a delivery with links, or on every later launch.
 * Without "main" no event is sent.
 */
#include "deep_links/deep_link_router.hpp"

#include "deep_links/pending_deep_link.hpp"
#include "logging/shell_log.hpp"

namespace tarn {
namespace {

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

void log_and_park(const AppHandle& app, DeepLinkRoute route, const std::vector<std::string>& urls) {
  if (log_enabled(Level::info)) {
    log(Level::info, kShellLogTarget, route_line(route) + std::to_string(urls.size()) + " url(s)");
  }
  // back() needs a non-empty list, which both callers check first.
  if (auto pending = app.try_state<PendingDeepLinkState>()) pending->park(urls.back());
}

void emit_all(const AppHandle& app, const std::vector<std::string>& urls) {
  for (const auto& url : urls) app.emit("deep-link", Json(url));
}

}  // namespace

void hand_off_deep_links(const AppHandle& app, DeepLinkRoute route,
                         const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  log_and_park(app, route, urls);
  const auto main = app.get_window("main");
  if (!main) return;
  (void)main->show_and_focus();
  emit_all(app, urls);
}

void hand_off_second_launch(const AppHandle& app, const std::vector<std::string>& urls) {
  if (auto main = app.get_window("main")) (void)main->show_and_focus();
  if (urls.empty()) return;
  log_and_park(app, DeepLinkRoute::single_instance, urls);
  if (app.get_window("main")) emit_all(app, urls);
}

}  // namespace tarn
