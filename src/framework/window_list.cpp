/*
 * Keeps the windows in one mutex-guarded vector, in insertion order, and answers questions of role
 * and grants from it. A page's window has its opener settled when it is added, so later lookups
 * read one entry and follow no chain. The role and grant queries for a single label go through
 * find, which takes the lock itself; they must not hold it when calling, since the mutex is not
 * recursive.
 */
#include "framework/window_list.hpp"

#include <algorithm>

#include "framework/new_windows.hpp"

namespace tarn {

void WindowList::add_configured(std::string label) {
  std::lock_guard lock(mutex_);
  windows_.push_back({std::move(label), WindowRole::configured, {}});
}

std::string WindowList::add_opened_by_page(const std::string& opener,
                                           const std::vector<std::string>& reserved) {
  std::lock_guard lock(mutex_);
  std::string label;
  do {
    // The counter also moves past a reserved label, and removal does not lower it, so a closed
    // window's number is not handed out again.
    label = page_window_label(++opened_ever_);
  } while (std::find(reserved.begin(), reserved.end(), label) != reserved.end());
  // If main opened A and A now opens B, A's entry already names main, so B is stored with main too
  // and keeps it after A is removed.
  std::string first_opener = opener;
  for (const auto& entry : windows_) {
    if (entry.label == opener && entry.role == WindowRole::opened_by_page) {
      first_opener = entry.opener;
    }
  }
  windows_.push_back({label, WindowRole::opened_by_page, std::move(first_opener)});
  return label;
}

void WindowList::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [label](const WindowEntry& entry) { return entry.label == label; });
}

std::optional<WindowEntry> WindowList::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : windows_) {
    if (entry.label == label) return entry;
  }
  return std::nullopt;
}

bool WindowList::is_configured(std::string_view label) const {
  const auto entry = find(label);
  return entry && entry->role == WindowRole::configured;
}

std::vector<std::string> WindowList::configured() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& entry : windows_) {
    if (entry.role == WindowRole::configured) labels.push_back(entry.label);
  }
  return labels;
}

std::vector<std::string> WindowList::all() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  // One pass per role puts configured windows first even when one was added after a page's window.
  for (const auto role : {WindowRole::configured, WindowRole::opened_by_page}) {
    for (const auto& entry : windows_) {
      if (entry.role == role) labels.push_back(entry.label);
    }
  }
  return labels;
}

std::size_t WindowList::opened_by_pages() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(windows_.begin(), windows_.end(), [](const auto& e) {
    return e.role == WindowRole::opened_by_page;
  }));
}

bool WindowList::opened_by_page(std::string_view label) const {
  const auto entry = find(label);
  return entry && entry->role == WindowRole::opened_by_page;
}

bool WindowList::holds_grants(std::string_view label) const {
  return !opened_by_page(label);
}

std::string WindowList::judged_as(std::string_view label) const {
  const auto entry = find(label);
  if (entry && entry->role == WindowRole::opened_by_page) return entry->opener;
  return std::string(label);
}

}  // namespace tarn
