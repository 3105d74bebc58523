#pragma once
// The application menu bar: seven submenus, their items, shortcuts and launch states.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarn {

struct AppMenu {
  std::vector<MenuNode> menu;                              // its seven submenus
  std::map<std::string, std::shared_ptr<MenuItem>> items;  // the fifteen registered items
};

// Builds the whole tree; the first error (an item that cannot be made) stops it.
Result<AppMenu> build_app_menu(const AppHandle& app);

}  // namespace tarn
