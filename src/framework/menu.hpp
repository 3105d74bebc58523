#pragma once
// Native menus: custom items with identifiers, standard items the platform performs itself,
// separators and submenus. A custom item is a shared handle: the installed menu and whoever keeps
// the handle see the same enabled flag.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/result.hpp"
#include "framework/shortcut.hpp"

namespace tarn {

class MenuItem {
 public:
  MenuItem(std::string id, std::string label, bool enabled,
           std::optional<Shortcut> accelerator = std::nullopt)
      : id_(std::move(id)),
        label_(std::move(label)),
        accelerator_(std::move(accelerator)),
        enabled_(enabled) {}

  const std::string& id() const { return id_; }
  const std::string& label() const { return label_; }
  const std::optional<Shortcut>& accelerator() const { return accelerator_; }
  bool is_enabled() const;

  // Any thread; carried out on the main thread once the item is installed. Reports the native
  // item's refusal.
  Result<void> set_enabled(bool enabled);

  // Called by the framework when the item is installed: how a change reaches the native item.
  void attach(std::function<Result<void>(bool)> apply);

 private:
  const std::string id_;
  const std::string label_;
  const std::optional<Shortcut> accelerator_;
  mutable std::mutex mutex_;
  bool enabled_;
  std::function<Result<void>(bool)> apply_;
};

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

struct StandardItem {
  StandardItemKind kind;
  std::string label;
};

struct Separator {};

struct Submenu;
using MenuEntry = std::variant<std::shared_ptr<MenuItem>, StandardItem, Separator, Submenu>;

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

struct Menu {
  std::vector<Submenu> submenus;
};

// Accelerator text: modifiers and one key joined by "+". "CmdOrCtrl" is Control here, "Cmd"
// (or "Super") is the Super key, "Shift", "Alt"/"Option", "Ctrl"/"Control". Keys: a letter, a
// digit, "," "=" "-" ".", "Left" "Right" "Up" "Down" "Home" "End", "F1".."F24".
// "Cmd+Left", "Cmd+Right" and "Cmd+Home" (Command alone) become Alt+Left, Alt+Right, Alt+Home.
Result<Shortcut> parse_accelerator(std::string_view text);

}  // namespace tarn
