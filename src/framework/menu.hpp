#pragma once
// Menus: one plain tree for the application's menu bar, tray menus and the menus a page builds.
// A backend shows a tree as it is given and reports what is chosen. Afterwards only the enabled
// flags of the application menu's custom items change, through their handles (MenuItem).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/image.hpp"
#include "framework/result.hpp"
#include "framework/shortcut.hpp"

namespace tarn {

enum class StandardItemKind {
  services,
  hide,
  hide_others,
  show_all,
  quit,
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  toggle_full_screen,
  minimize,
  zoom
};

// One entry of a menu. A custom item (item, check) reports when chosen: the application's own
// by `id`, a page's by the resource `rid` it was copied from. A standard item is carried out by
// the platform itself.
struct MenuNode {
  enum class Kind { item, check, submenu, separator, standard };
  Kind kind = Kind::item;
  std::string id;
  std::uint64_t rid = 0;  // a page's entries only
  std::string text;
  bool enabled = true;
  bool checked = false;  // check items only
  std::optional<Shortcut> accelerator;
  std::optional<Image> icon;
  StandardItemKind standard = StandardItemKind::copy;  // standard items only
  std::vector<MenuNode> children;                      // submenus only
};

MenuNode menu_item(std::string id, std::string text, bool enabled = true,
                   std::optional<Shortcut> accelerator = std::nullopt);
MenuNode standard_item(StandardItemKind kind, std::string text);
MenuNode menu_separator();
MenuNode submenu(std::string text, std::vector<MenuNode> children);

// A page's menu shown as a window's menu bar; `owner` is the window whose page built it (an
// application menu shows in every window), and hears of its entries.
struct PageMenuBar {
  std::string owner;
  std::vector<MenuNode> menu;
};

// A handle on one custom item of the application menu, by its identifier: the backend keeps the
// item's state, the handle carries changes to it (see AppHandle::app_menu_item).
class MenuItem {
 public:
  using Apply = std::function<Result<void>(const std::string& id, bool enabled)>;
  MenuItem(std::string id, Apply apply) : id_(std::move(id)), apply_(std::move(apply)) {}

  const std::string& id() const { return id_; }
  // Reports the native item's refusal, and that the menu holding it is not installed.
  Result<void> set_enabled(bool enabled) const { return apply_(id_, enabled); }

 private:
  const std::string id_;
  const Apply apply_;
};

// Accelerator text: modifiers and one key joined by "+". "CmdOrCtrl" is Control here, "Cmd"
// (or "Super") is the Super key, "Shift", "Alt"/"Option", "Ctrl"/"Control". Keys: a letter, a
// digit, "," "=" "-" ".", "Left" "Right" "Up" "Down" "Home" "End", "F1".."F24".
// "Cmd+Left", "Cmd+Right" and "Cmd+Home" (Command alone) become Alt+Left, Alt+Right, Alt+Home.
Result<Shortcut> parse_accelerator(std::string_view text);

}  // namespace tarn
