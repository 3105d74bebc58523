#pragma once
// The deep-link service: decides which texts are this application's links, on each of the three
// routes a link arrives by, and reports the links it admits. A cold start's links come from this
// process's arguments or the URLs the desktop started it with, and are kept for get_current; the
// desktop's Open while the shell runs is announced to the handlers; a later launch's arguments
// come from the single-instance service (route_second_launch). What the shell does with admitted
// links is the deep-link router's hand-off (deep_links/deep_link_router.hpp), which knows nothing
// of this service.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deep_links/deep_link_router.hpp"
#include "framework/app.hpp"
#include "services/deep_link/deep_link_options.hpp"

namespace tarn {

// The longest deep link taken, in bytes: a link names something, it does not carry it.
inline constexpr std::size_t kMaxDeepLinkBytes = 64 * 1024;

// The candidates that are links on `route`, in their order. Cold start and open: a URL whose
// scheme (before the first ':') is one of `schemes`, compared in ASCII without case. Second
// launch: a text beginning with the seven bytes "tarn://", case and all (`schemes` is not
// consulted). On every route a candidate longer than kMaxDeepLinkBytes is refused with one
// warning record under the "deep_link" target that gives its length. Any thread.
std::vector<std::string> deep_links_of(DeepLinkRoute route, std::span<const std::string> candidates,
                                       const std::vector<std::string>& schemes);

// The second-launch route: a later launch's arguments (program path first; none for a
// launcher's re-activation) and its working directory, which is not used. The links among the
// arguments after the program path go to the router's second-launch hand-off, which brings
// "main" forward whether there are any or not. Main thread, after setup.
void route_second_launch(const AppHandle& app, const std::vector<std::string>& args,
                         const std::string& working_directory);

class DeepLinkService : public Service {
 public:
  using OpenUrlHandler = std::function<void(const std::vector<std::string>& urls)>;

  // `arguments`: this launch's arguments, program path first; none: the process's own.
  explicit DeepLinkService(DeepLinkOptions options,
                           std::optional<std::vector<std::string>> arguments = std::nullopt);

  std::string_view name() const override { return "deep-link"; }
  Result<void> start(const AppHandle& app) override;
  void add_commands(CommandTable& commands) override;

  // The links this launch was started with, as the cold-start rule admits them; none when there
  // are none. Any thread.
  Result<std::optional<std::vector<std::string>>> get_current() const;

  // Handlers for URLs opened while the shell runs, called on the main thread, in order.
  void on_open_url(OpenUrlHandler handler);

  // Delivers a batch as the system would: the links the open rule admits, if any, to every
  // handler. Main thread.
  void announce(const std::vector<std::string>& urls);

 private:
  std::optional<std::vector<std::string>> arguments_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> launch_urls_;
  std::vector<OpenUrlHandler> handlers_;
};

// The desktop's routes: hands each batch the service announces while the shell runs to the
// router, then the links this launch was opened with (cold start), in that order of wiring.
// Called once by the setup routine, on the main thread.
void route_desktop_deep_links(const AppHandle& app, DeepLinkService& service);

}  // namespace tarn
