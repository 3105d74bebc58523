#include "services/deep_link/deep_link_service.hpp"

#include <algorithm>

#include "framework/ascii.hpp"
#include "framework/log.hpp"
#include "framework/process.hpp"

namespace tarn {
namespace {

// A later launch's arguments are text as typed or as a launcher passed it, not URLs the desktop
// resolved for the registered scheme: only what begins byte for byte as the shell's own links
// are written is taken, so that no option or file name is ever read as a link.
constexpr std::string_view kSecondLaunchPrefix = "tarn://";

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

void route_second_launch(const AppHandle& app, const std::vector<std::string>& args,
                         const std::string& /*working_directory*/) {
  const auto after_program =
      args.empty() ? std::span<const std::string>() : std::span<const std::string>(args).subspan(1);
  hand_off_second_launch(
      app, deep_links_of(DeepLinkRoute::single_instance, after_program, /*schemes=*/{}));
}

DeepLinkService::DeepLinkService(DeepLinkOptions options,
                                 std::optional<std::vector<std::string>> arguments)
    : arguments_(std::move(arguments)) {
  for (const auto& scheme : options.schemes) schemes_.push_back(ascii_lower(scheme));
}

Result<void> DeepLinkService::start(const AppHandle& app) {
  auto arguments = arguments_ ? *arguments_ : launch_arguments();
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program path
  launch_urls_ = deep_links_of(DeepLinkRoute::cold_start, arguments, schemes_);

  app.on_open_urls([this](const AppHandle&, const std::vector<std::string>& urls, bool at_launch) {
    if (!at_launch) {
      announce(urls);
      return;
    }
    // The desktop started the shell to open these: they are this launch's links.
    const auto ours = deep_links_of(DeepLinkRoute::cold_start, urls, schemes_);
    std::lock_guard lock(mutex_);
    launch_urls_.insert(launch_urls_.end(), ours.begin(), ours.end());
  });
  return {};
}

Result<std::optional<std::vector<std::string>>> DeepLinkService::get_current() const {
  std::lock_guard lock(mutex_);
  if (launch_urls_.empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(launch_urls_);
}

void DeepLinkService::on_open_url(OpenUrlHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void DeepLinkService::announce(const std::vector<std::string>& urls) {
  const auto ours = deep_links_of(DeepLinkRoute::open_url, urls, schemes_);
  if (ours.empty()) return;
  std::vector<OpenUrlHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  for (auto& handler : handlers) handler(ours);
}

void DeepLinkService::add_commands(CommandTable& commands) {
  commands.add("plugin:deep-link|get_current", [this](const AppHandle&, const PageCall&) {
    auto current = get_current();
    if (!current.value()) return Result<Json>(Json());
    Json::Array urls;
    for (const auto& url : *current.value()) urls.emplace_back(url);
    return Result<Json>(Json(std::move(urls)));
  });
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
