#pragma once
// The deep-link service: knows the URL schemes of its options, reports the URLs this process was
// started with (its arguments, or the URLs the desktop opened it with), and announces URLs opened
// while it runs. The desktop's requests arrive through the application framework. A link longer
// than kMaxDeepLinkBytes is refused, whichever way it comes.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "services/deep_link/deep_link_options.hpp"

namespace tarn {

// The longest deep link taken, in bytes: a link names something, it does not carry it.
inline constexpr std::size_t kMaxDeepLinkBytes = 64 * 1024;

// Whether `url` is short enough to be taken as a deep link. A longer one is refused with one
// warning record under the "deep_link" target that gives its length. Any thread.
bool deep_link_within_bound(std::string_view url);

class DeepLinkService : public Service {
 public:
  using OpenUrlHandler = std::function<void(const std::vector<std::string>& urls)>;

  // `arguments`: this launch's arguments, program path first; none: the process's own.
  explicit DeepLinkService(DeepLinkOptions options,
                           std::optional<std::vector<std::string>> arguments = std::nullopt);

  std::string_view name() const override { return "deep-link"; }
  Result<void> start(const AppHandle& app) override;
  void add_commands(CommandTable& commands) override;

  // The URLs of the configured schemes (and within the bound) this launch was started with; none
  // when there are none.
  Result<std::optional<std::vector<std::string>>> get_current() const;

  // Handlers for URLs opened while the shell runs, called on the main thread, in order.
  void on_open_url(OpenUrlHandler handler);

  // Delivers a batch as the system would: the URLs of the configured schemes, if any, to every
  // handler. Main thread.
  void announce(const std::vector<std::string>& urls);

  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  std::vector<std::string> of_our_schemes(const std::vector<std::string>& urls) const;

  std::optional<std::vector<std::string>> arguments_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> launch_urls_;
  std::vector<OpenUrlHandler> handlers_;
};

}  // namespace tarn
