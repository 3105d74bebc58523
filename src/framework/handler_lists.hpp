#pragma once
// The handlers the application and its services register, each list with its own lock: they
// are added from any thread and called on a copy taken under the lock, without it, so that a
// handler may register another.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

class Json;

template <class Handler>
class HandlerList {
 public:
  void add(Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
  }
  // Replaces the list; while the application is built.
  void assign(std::vector<Handler> handlers) {
    std::lock_guard lock(mutex_);
    handlers_ = std::move(handlers);
  }
  std::vector<Handler> snapshot() const {
    std::lock_guard lock(mutex_);
    return handlers_;
  }
  template <class... Args>
  void call_each(Args&&... args) const {
    for (const auto& handler : snapshot()) handler(args...);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Handler> handlers_;
};

// Handlers by a number handed out here, never reused in one run.
template <class Handler>
class NumberedHandlers {
 public:
  std::uint64_t add(Handler handler) {
    std::lock_guard lock(mutex_);
    const auto id = next_++;
    handlers_.emplace(id, std::move(handler));
    return id;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    handlers_.erase(id);
  }
  std::optional<Handler> find(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    const auto found = handlers_.find(id);
    if (found == handlers_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Handler> handlers_;
  std::uint64_t next_ = 1;
};

// Native listeners of page events, by event name.
class EventListeners {
 public:
  using Listener = std::function<void(const Json&)>;

  std::uint64_t add(std::string event, Listener listener);
  void remove(std::uint64_t id);
  // A listener number for a page's own listener; numbers are shared with native listeners.
  std::uint64_t next_id() { return next_++; }
  // Calls the event's listeners, in the order they were added.
  void deliver(std::string_view event, const Json& payload) const;

 private:
  mutable std::mutex mutex_;
  std::multimap<std::string, std::pair<std::uint64_t, Listener>, std::less<>> listeners_;
  std::atomic<std::uint64_t> next_{1};
};

}  // namespace tarn
