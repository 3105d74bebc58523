#pragma once
// The application's live windows and the role of each: one of the configured set, or one a page
// opened. The rule for the latter is kept here, in one place: such a window holds no grant of
// its own, whatever patterns of the set's grants would match its label, and what its pages hand
// out is judged by the grants of the configured window whose page opened the first of them.
// Any thread.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

enum class WindowRole { configured, opened_by_page };

struct WindowEntry {
  std::string label;
  WindowRole role = WindowRole::configured;
  // opened_by_page: the configured window whose page opened it (or opened the window that did).
  std::string opener;
};

class WindowList {
 public:
  void add_configured(std::string label);
  // Lists a window the page in `opener` asked for, under a label of its own: none of `reserved`
  // (the configured windows' labels), never used before in this run. The label.
  std::string add_opened_by_page(const std::string& opener,
                                 const std::vector<std::string>& reserved);
  void remove(std::string_view label);

  std::optional<WindowEntry> find(std::string_view label) const;
  bool is_configured(std::string_view label) const;
  bool opened_by_page(std::string_view label) const;
  // The configured windows in creation order.
  std::vector<std::string> configured() const;
  // Every window: the configured ones in creation order, then those pages opened.
  std::vector<std::string> all() const;
  std::size_t opened_by_pages() const;

  // Whether the window's pages may hold grants: false for a window a page opened.
  bool holds_grants(std::string_view label) const;
  // The window whose grants judge what the pages of `label` hand out: its opener for a window a
  // page opened, otherwise itself.
  std::string judged_as(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::vector<WindowEntry> windows_;
  unsigned opened_ever_ = 0;  // labels of windows pages opened are never used twice
};

}  // namespace tarn
