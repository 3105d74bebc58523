#pragma once
// Menus, menu items and tray items that a page builds through the "menu" and "tray" commands.
// They are resources of the window whose page made them: another window's page cannot reach
// them by id, "plugin:resources|close" frees them one by one, and they all go when that page goes
// (a new document, a reload, the window closing). The table is the framework's record of them;
// what is on screen is copied out of it (a MenuNode tree) whenever it changes. Main thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend.hpp"
#include "framework/commands.hpp"
#include "framework/json.hpp"
#include "framework/page_call.hpp"
#include "framework/result.hpp"
#include "framework/tray_event.hpp"

namespace tarn {

class AppHandle;

// Menus, items and tray items one window's page may hold at once.
inline constexpr std::size_t kMaxPageMenuResources = 1024;
inline constexpr std::size_t kMaxPageTrays = 16;
// The largest icon a menu item or tray item takes, in pixels each way.
inline constexpr int kMaxPageIconSide = 256;
// Entries one shown menu may expand to (an item may sit in several submenus).
inline constexpr std::size_t kMaxShownMenuEntries = 4096;

// The page events a page's own menus and trays report with: the chosen item's id, and what
// happened to a tray item ({"id", "type", "button", "buttonState"}).
inline constexpr const char* kPageMenuEvent = "menu:page-item";
inline constexpr const char* kPageTrayEvent = "tray:page-event";

// One menu resource: the entry it shows as, and for a menu or submenu the resources it holds,
// by id (an item may sit in several menus). A menu is a submenu that is never an entry itself.
struct PageMenuNode : MenuNode {
  bool is_menu = false;
  std::vector<std::uint64_t> entries;
};

struct PageTray {
  PageTraySettings settings;          // everything but the menu
  std::optional<std::uint64_t> menu;  // a menu resource of the same window
};

class PageMenus {
 public:
  // Registers a new resource of `label` under `rid`; refused beyond the bound.
  Result<void> add(const std::string& label, std::uint64_t rid, PageMenuNode node);
  Result<void> add_tray(const std::string& label, std::uint64_t rid, PageTray tray);

  // The window's own resource; nothing for another window's (or no such resource).
  PageMenuNode* node(const std::string& label, std::uint64_t rid);
  PageTray* tray(const std::string& label, std::uint64_t rid);
  std::optional<std::uint64_t> tray_by_id(const std::string& label, std::string_view id) const;
  // Whether any window's page shows a tray item with this id.
  bool tray_id_taken(std::string_view id) const;

  // Puts `child` into the menu or submenu `parent` at `position` (clamped to the end). A menu
  // never goes into another, and a submenu never into itself or its own entries.
  Result<void> insert(const std::string& label, std::uint64_t parent, std::size_t position,
                      std::uint64_t child);
  // Takes `child` out of `parent` (its first place there); whether it was there.
  Result<bool> remove(const std::string& label, std::uint64_t parent, std::uint64_t child);

  // Frees one resource of the window: a freed item leaves every menu it was in, a freed menu
  // stops being shown. Whether it was the window's.
  bool close(const std::string& label, std::uint64_t rid);
  // Frees every resource of the window (its page went away).
  void forget(const std::string& label);

  // What a menu or submenu shows: its entries, expanded.
  Result<std::vector<MenuNode>> entries(const std::string& label, std::uint64_t rid) const;

  // The menu bar a window shows: its own page menu, else the application's page menu, else none
  // (the shell's own).
  std::optional<std::uint64_t> window_menu(const std::string& label) const;
  void set_window_menu(const std::string& label, std::optional<std::uint64_t> rid);
  struct AppMenu {
    std::string label;
    std::uint64_t rid;
  };
  std::optional<AppMenu> app_menu;
  std::optional<PageMenuBar> menu_bar_for(const std::string& label) const;

  // The window's tray items, by resource id.
  std::vector<std::uint64_t> trays(const std::string& label) const;
  std::size_t count(const std::string& label) const;

 private:
  struct WindowResources {
    std::map<std::uint64_t, PageMenuNode> nodes;
    std::map<std::uint64_t, PageTray> trays;
    std::optional<std::uint64_t> window_menu;
  };
  bool reaches(const WindowResources& window, std::uint64_t from, std::uint64_t to) const;
  Result<void> expand(const WindowResources& window, const PageMenuNode& node,
                      std::vector<MenuNode>& out, std::size_t& budget) const;

  std::map<std::string, WindowResources> windows_;
};

// Adds "plugin:menu|…" and "plugin:tray|…", served on the main thread where the table and the
// native menus live.
void add_page_menu_commands(CommandTable& commands);
// "plugin:resources|close" for a menu, item or tray resource of the window; whether it was one.
// Main thread.
bool close_page_menu_resource(const AppHandle& app, const std::string& label, std::uint64_t rid);
// The backend's reports, on the main thread: an item of a page's menu was chosen, a page's tray
// item was clicked, the page of a window went away.
void page_menu_item_chosen(const AppHandle& app, const std::string& label, std::uint64_t rid);
void page_tray_clicked(const AppHandle& app, const std::string& label, std::uint64_t rid,
                       const TrayIconEvent& event);
void page_menus_released(const AppHandle& app, const std::string& label);

}  // namespace tarn
