#pragma once
// The slot for the last deep link that the page has not taken yet.

#include <mutex>
#include <optional>
#include <string>

namespace tarn {

// One slot, not a queue: a delivery replaces its content, a take empties it.
struct PendingDeepLinkState {
  std::mutex mutex;
  std::optional<std::string> url;

  PendingDeepLinkState() = default;
  PendingDeepLinkState(PendingDeepLinkState&& other) noexcept : url(std::move(other.url)) {}

  void park(std::string last_url) {
    std::lock_guard lock(mutex);
    url = std::move(last_url);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex);
    auto taken = std::move(url);
    url.reset();
    return taken;
  }
};

}  // namespace tarn
