#pragma once
// Which menu items the signed-in user may use, from what the page reports.

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/menu.hpp"

namespace tarn {

// The thirteen items that need a signed-in user.
inline constexpr std::array<std::string_view, 13> GATED_MENU_IDS = {
    "preferences",   "new_job",         "new_customer",   "new_estimate", "new_invoice",
    "find",          "command_palette", "toggle_sidebar", "go_dashboard", "go_jobs",
    "go_scheduling", "go_customers",    "go_invoices"};

// Identifier to the handle of the item it names, behind one mutex. A handle reaches the installed
// menu bar's item, so a change through the registry shows in the menu bar.
struct MenuItemsState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<MenuItem>> items;

  MenuItemsState() = default;
  explicit MenuItemsState(std::map<std::string, std::shared_ptr<MenuItem>> map)
      : items(std::move(map)) {}
  MenuItemsState(MenuItemsState&& other) noexcept : items(std::move(other.items)) {}
};

struct MenuStatePayload {
  bool logged_in = false;
  std::vector<std::string> permissions;
};

// The permission a gated item needs; none when being signed in is enough.
std::optional<std::string_view> required_permission(std::string_view id);

// True when some entry equals `permission` or begins with it followed by ":".
bool permission_grants(const std::vector<std::string>& permissions, std::string_view permission);

// Recomputes the thirteen gated items from the payload alone; other items are never touched.
// Holds the registry's mutex for the whole update.
void apply_menu_state(MenuItemsState& state, const MenuStatePayload& payload);

}  // namespace tarn
