#pragma once
// A menu built by a page, as a backend shows it: a plain tree copied out of the page's resources,
// so that the backend never holds on to the page's live records. Each entry carries the resource
// id it was made from; that id is what an activation reports back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_config.hpp"
#include "framework/menu.hpp"
#include "framework/shortcut.hpp"

namespace tarn {

struct PageMenuEntry {
  enum class Kind { item, check, submenu, separator, standard };
  Kind kind = Kind::item;
  std::uint64_t rid = 0;
  std::string id;  // the page's identifier, reported with the activation
  std::string text;
  bool enabled = true;
  bool checked = false;  // check items only
  std::optional<Shortcut> accelerator;
  std::optional<Icon> icon;
  StandardItemKind standard = StandardItemKind::copy;  // standard items only
  std::vector<PageMenuEntry> children;                 // submenus only
};

// A page's menu shown as a window's menu bar; `owner` is the window whose page built it (an
// application menu shows in every window), and hears of its entries.
struct PageMenuBar {
  std::string owner;
  std::vector<PageMenuEntry> menu;
};

// A further tray item a page shows beside the shell's own: the same item settings (whose own
// menu stays empty), shown or hidden, with a page menu.
struct PageTraySettings {
  TraySettings item;
  bool visible = true;
  std::vector<PageMenuEntry> menu;  // empty: no menu
};

}  // namespace tarn
