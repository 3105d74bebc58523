#pragma once
// The deep-link service: knows the URL schemes of its options, reports the URLs this process was
// started with (its arguments, or the URLs the desktop opened it with), and announces URLs opened
// while it runs. The desktop's requests arrive through the application framework. Which of them
// are links is the deep-link router's rule for the cold-start and open routes
// (deep_links/deep_link_router.hpp), applied as they arrive; the router also hands them off.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "services/deep_link/deep_link_options.hpp"

namespace tarn {

class DeepLinkService : public Service {
 public:
  using OpenUrlHandler = std::function<void(const std::vector<std::string>& urls)>;

  // `arguments`: this launch's arguments, program path first; none: the process's own.
  explicit DeepLinkService(DeepLinkOptions options,
                           std::optional<std::vector<std::string>> arguments = std::nullopt);

  std::string_view name() const override { return "deep-link"; }
  Result<void> start(const AppHandle& app) override;
  void add_commands(CommandTable& commands) override;

  // The links this launch was started with, as the router's cold-start rule admits them; none
  // when there are none. Any thread.
  Result<std::optional<std::vector<std::string>>> get_current() const;

  // Handlers for URLs opened while the shell runs, called on the main thread, in order.
  void on_open_url(OpenUrlHandler handler);

  // Delivers a batch as the system would: the links the router's open rule admits, if any, to
  // every handler. Main thread.
  void announce(const std::vector<std::string>& urls);

 private:
  std::optional<std::vector<std::string>> arguments_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> launch_urls_;
  std::vector<OpenUrlHandler> handlers_;
};

}  // namespace tarn
