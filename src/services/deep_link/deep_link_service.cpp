#include "services/deep_link/deep_link_service.hpp"

#include "deep_links/deep_link_router.hpp"
#include "framework/ascii.hpp"
#include "framework/process.hpp"

namespace tarn {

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

}  // namespace tarn
