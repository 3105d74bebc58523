/*
 * Decides which gated menu items are enabled. apply_menu_state looks up the permission each one
 * needs, tests it against those the payload lists and sets the item's handle, all under the
 * registry's mutex.
 */
#include "menus/menu_state.hpp"

#include <set>

namespace tarn {

std::optional<std::string_view> required_permission(std::string_view id) {
  static const std::map<std::string_view, std::string_view> kRequired = {
      {"new_job", "jobs.create"},
      {"new_customer", "customers.create"},
      {"new_estimate", "estimates.create"},
      {"new_invoice", "invoices.create"},
      {"go_jobs", "jobs.read"},
      {"go_scheduling", "scheduling.read"},
      {"go_customers", "customers.read"},
      {"go_invoices", "invoices.read"}};
  const auto found = kRequired.find(id);
  if (found == kRequired.end()) return std::nullopt;
  return found->second;
}

bool permission_grants(const std::vector<std::string>& permissions, std::string_view permission) {
  for (const auto& entry : permissions) {
    const std::string_view e = entry;
    if (e == permission) return true;
    // The colon must follow at once: "jobs.read:own" grants "jobs.read", while "jobs.reader" does
    // not. The size test keeps the index in range.
    if (e.size() > permission.size() && e.starts_with(permission) && e[permission.size()] == ':')
      return true;
  }
  return false;
}

void apply_menu_state(MenuItemsState& state, const MenuStatePayload& payload) {
  std::lock_guard lock(state.mutex);
  const std::set<std::string> unique(payload.permissions.begin(), payload.permissions.end());
  const std::vector<std::string> held(unique.begin(), unique.end());
  for (const auto id : GATED_MENU_IDS) {
    // Starts from false each time, so a signed-out payload disables the gated items whatever
    // permissions it still lists.
    bool enabled = false;
    if (payload.logged_in) {
      const auto needed = required_permission(id);
      enabled = !needed || permission_grants(held, *needed);
    }
    const auto found = state.items.find(std::string(id));
    // An identifier missing from the map, or one with a null handle, is skipped.
    if (found != state.items.end() && found->second) (void)found->second->set_enabled(enabled);
  }
}

}  // namespace tarn
