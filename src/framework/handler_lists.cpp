/*
 * Stores each listener under its event name beside its number, so delivery finds listeners by name
 * while removal scans the whole map for the number.
 */
#include "framework/handler_lists.hpp"

#include "framework/json.hpp"

namespace tarn {

std::uint64_t EventListeners::add(std::string event, Listener listener) {
  const auto id = next_id();
  std::lock_guard lock(mutex_);
  listeners_.emplace(std::move(event), std::make_pair(id, std::move(listener)));
  return id;
}

void EventListeners::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.second.first == id; });
}

void EventListeners::deliver(std::string_view event, const Json& payload) const {
  std::vector<Listener> called;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = listeners_.equal_range(event);
    for (auto it = first; it != last; ++it) called.push_back(it->second.second);
  }
  // A listener removed after the copy was taken still runs in this delivery.
  for (const auto& listener : called) listener(payload);
}

}  // namespace tarn
