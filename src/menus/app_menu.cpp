/*
 * Builds the menu bar as a tree of nodes and, alongside it, a map from identifier to handle for
 * the registered items. One MenuMaker passes through the seven submenu functions in turn and
 * gathers both the handles and the first shortcut error. build_app_menu looks at that error only
 * after the whole tree is written down, then returns either the error or the tree with its
 * handles.
 */
#include "menus/app_menu.hpp"

#include <algorithm>

#include "menus/menu_state.hpp"

namespace tarn {
namespace {

// A gated item starts disabled. apply_menu_state walks the same list, so an identifier added there
// is covered in both places.
bool is_gated(std::string_view id) {
  return std::find(GATED_MENU_IDS.begin(), GATED_MENU_IDS.end(), id) != GATED_MENU_IDS.end();
}

// Two items that are never gated plus the thirteen gated ones make up the map's fifteen; an item
// such as "reload" gets an entry but no handle.
bool is_registered(std::string_view id) {
  return id == "about_app" || id == "check_updates" || is_gated(id);
}

// Makes the entries and the registry's handles as the tree is written down.
class MenuMaker {
 public:
  explicit MenuMaker(const AppHandle& app) : app_(app), product_(app.config().product_name) {}

  // Returns a node even when the accelerator does not parse: the error is kept aside and the node
  // has no shortcut, which lets the submenu functions nest their calls without checking each one.
  MenuNode item(std::string id, std::string label, std::string_view accelerator = {}) {
    std::optional<Shortcut> shortcut;
    if (!accelerator.empty()) {
      auto parsed = parse_accelerator(accelerator);
      if (!parsed) {
        if (!error_) error_ = Error{"menu item `" + id + "`: " + parsed.error().message};
      } else {
        shortcut = parsed.value();
      }
    }
    // This and the gate test below need `id` whole, so both come before the return, which moves it
    // away.
    if (is_registered(id)) items_[id] = app_.app_menu_item(id);
    const bool enabled = !is_gated(id);
    return menu_item(std::move(id), std::move(label), enabled, std::move(shortcut));
  }
  static MenuNode standard(StandardItemKind kind, std::string label) {
    return standard_item(kind, std::move(label));
  }
  static MenuNode separator() { return menu_separator(); }

  const std::string& product() const { return product_; }
  const std::optional<Error>& error() const { return error_; }
  // Empties the maker's map, so it is called once, when all submenus are made.
  std::map<std::string, std::shared_ptr<MenuItem>> take_items() { return std::move(items_); }

 private:
  const AppHandle& app_;
  std::string product_;
  std::optional<Error> error_;
  std::map<std::string, std::shared_ptr<MenuItem>> items_;
};

// "Services", "Hide Others" and "Show All" have no counterpart here and are left out, with the
// separator that only set the services apart.
MenuNode app_submenu(MenuMaker& m) {
  // Refers to the maker's own string, which stays put while the submenu is built. For the product
  // "Tarn" the labels read "About Tarn", "Hide Tarn" and "Quit Tarn".
  const auto& p = m.product();
  return submenu(p, {m.item("about_app", "About " + p), m.separator(),
                     m.item("check_updates", "Check for Updates\u2026"), m.separator(),
                     m.item("preferences", "Preferences\u2026", "CmdOrCtrl+,"), m.separator(),
                     m.standard(StandardItemKind::hide, "Hide " + p), m.separator(),
                     m.standard(StandardItemKind::quit, "Quit " + p)});
}

MenuNode file_submenu(MenuMaker& m) {
  return submenu("File",
                 {m.item("new_job", "New Job", "CmdOrCtrl+N"),
                  m.item("new_customer", "New Customer", "CmdOrCtrl+Shift+N"),
                  m.item("new_estimate", "New Estimate"), m.item("new_invoice", "New Invoice"),
                  m.separator(), m.standard(StandardItemKind::close_window, "Close Window")});
}

MenuNode edit_submenu(MenuMaker& m) {
  return submenu(
      "Edit",
      {m.standard(StandardItemKind::undo, "Undo"), m.standard(StandardItemKind::redo, "Redo"),
       m.separator(), m.standard(StandardItemKind::cut, "Cut"),
       m.standard(StandardItemKind::copy, "Copy"), m.standard(StandardItemKind::paste, "Paste"),
       m.standard(StandardItemKind::select_all, "Select All"), m.separator(),
       m.item("find", "Find", "CmdOrCtrl+F"),
       m.item("command_palette", "Command Palette\u2026", "CmdOrCtrl+K")});
}

MenuNode view_submenu(MenuMaker& m) {
  return submenu("View", {m.item("reload", "Reload", "CmdOrCtrl+R"),
                          m.item("force_reload", "Force Reload", "CmdOrCtrl+Shift+R"),
                          m.separator(), m.item("zoom_in", "Zoom In", "CmdOrCtrl+="),
                          m.item("zoom_out", "Zoom Out", "CmdOrCtrl+-"),
                          m.item("zoom_reset", "Actual Size", "CmdOrCtrl+0"), m.separator(),
                          m.item("toggle_sidebar", "Toggle Sidebar", "CmdOrCtrl+B"),
                          m.standard(StandardItemKind::toggle_full_screen, "Toggle Full Screen")});
}

MenuNode go_submenu(MenuMaker& m) {
  return submenu(
      "Go",
      {m.item("go_back", "Back", "Cmd+Left"), m.item("go_forward", "Forward", "Cmd+Right"),
       m.item("go_home", "Home", "Cmd+Home"), m.separator(),
       m.item("go_dashboard", "Dashboard", "CmdOrCtrl+1"), m.item("go_jobs", "Jobs", "CmdOrCtrl+2"),
       m.item("go_scheduling", "Scheduling", "CmdOrCtrl+3"),
       m.item("go_customers", "Customers", "CmdOrCtrl+4"),
       m.item("go_invoices", "Invoices", "CmdOrCtrl+5")});
}

MenuNode window_submenu(MenuMaker& m) {
  return submenu("Window", {m.standard(StandardItemKind::minimize, "Minimize"),
                            m.standard(StandardItemKind::zoom, "Zoom")});
}

MenuNode help_submenu(MenuMaker& m) {
  return submenu("Help", {m.item("help_docs", m.product() + " Help"),
                          m.item("help_keyboard", "Keyboard Shortcuts"),
                          m.item("help_release_notes", "Release Notes"), m.separator(),
                          m.item("help_support", "Contact Support")});
}

}  // namespace

Result<AppMenu> build_app_menu(const AppHandle& app) {
  MenuMaker maker(app);
  // A braced list is evaluated left to right, so the submenus are made in the order shown and the
  // error kept is the earliest one in the menu.
  std::vector<MenuNode> menu = {app_submenu(maker),  file_submenu(maker), edit_submenu(maker),
                                view_submenu(maker), go_submenu(maker),   window_submenu(maker),
                                help_submenu(maker)};
  // On an error the finished tree and the handles gathered with it are dropped together.
  if (maker.error()) return *maker.error();
  return AppMenu{std::move(menu), maker.take_items()};
}

}  // namespace tarn
