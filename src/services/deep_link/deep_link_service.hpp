#pragma once
// The deep-link service: knows the URL schemes of its settings, reports the URLs this process was
// opened with, and announces URLs opened while it runs (org.freedesktop.Application.Open on the
// session bus, under the application identifier).

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarn {

class DeepLinkService : public Service {
 public:
  using OpenUrlHandler = std::function<void(const std::vector<std::string>& urls)>;

  // `arguments`: this launch's arguments, program path first; none: the process's own.
  explicit DeepLinkService(std::optional<std::vector<std::string>> arguments = std::nullopt)
      : arguments_(std::move(arguments)) {}
  ~DeepLinkService() override;

  std::string_view name() const override { return "deep-link"; }
  Result<void> start(const AppHandle& app, const Json& settings) override;
  bool handle(const AppHandle& app, const std::string& command, PageCall& call) override;

  // The URLs of the configured schemes among the launch arguments; none when there are none.
  Result<std::optional<std::vector<std::string>>> get_current() const;

  // Handlers for URLs opened while the shell runs, called on the main thread, in order.
  void on_open_url(OpenUrlHandler handler);

  // Delivers a batch as the system would (the bus route calls this). Main thread.
  void announce(const std::vector<std::string>& urls);

  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  bool has_scheme(const std::string& url) const;

  std::optional<std::vector<std::string>> arguments_;
  std::vector<std::string> schemes_;
  std::vector<std::string> launch_urls_;
  std::mutex handlers_mutex_;
  std::vector<OpenUrlHandler> handlers_;
  unsigned bus_owner_ = 0;
};

// The object path that the desktop derives from an application identifier:
// "example.tarn.desktop" -> "/example/tarn/desktop" (a "-" becomes "_").
std::string application_object_path(const std::string& identifier);

}  // namespace tarn
