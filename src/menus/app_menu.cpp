#include "menus/app_menu.hpp"

#include <algorithm>

#include "menus/menu_state.hpp"

namespace tarn {
namespace {

bool is_gated(std::string_view id) {
  return std::find(GATED_MENU_IDS.begin(), GATED_MENU_IDS.end(), id) != GATED_MENU_IDS.end();
}

bool is_registered(std::string_view id) {
  return id == "about_app" || id == "check_updates" || is_gated(id);
}

// Makes the custom items and the registry as the tree is written down.
class MenuMaker {
 public:
  explicit MenuMaker(std::string product) : product_(std::move(product)) {}

  MenuEntry item(std::string id, std::string label, std::string_view accelerator = {}) {
    std::optional<Shortcut> shortcut;
    if (!accelerator.empty()) {
      auto parsed = parse_accelerator(accelerator);
      if (!parsed) {
        if (!error_) error_ = Error{"menu item `" + id + "`: " + parsed.error().message};
      } else {
        shortcut = parsed.value();
      }
    }
    const bool enabled = !is_gated(id);
    auto made = std::make_shared<MenuItem>(id, std::move(label), enabled, std::move(shortcut));
    if (is_registered(id)) items_[id] = made;
    return made;
  }
  static MenuEntry standard(StandardItemKind kind, std::string label) {
    return StandardItem{kind, std::move(label)};
  }
  static MenuEntry separator() { return Separator{}; }

  const std::string& product() const { return product_; }
  const std::optional<Error>& error() const { return error_; }
  std::map<std::string, std::shared_ptr<MenuItem>> take_items() { return std::move(items_); }

 private:
  std::string product_;
  std::optional<Error> error_;
  std::map<std::string, std::shared_ptr<MenuItem>> items_;
};

// "Services", "Hide Others" and "Show All" have no counterpart here and are left out, with the
// separator that only set the services apart.
Submenu app_submenu(MenuMaker& m) {
  const auto& p = m.product();
  return {p,
          {m.item("about_app", "About " + p), m.separator(),
           m.item("check_updates", "Check for Updates\u2026"), m.separator(),
           m.item("preferences", "Preferences\u2026", "CmdOrCtrl+,"), m.separator(),
           m.standard(StandardItemKind::hide, "Hide " + p), m.separator(),
           m.standard(StandardItemKind::quit, "Quit " + p)}};
}

Submenu file_submenu(MenuMaker& m) {
  return {"File",
          {m.item("new_job", "New Job", "CmdOrCtrl+N"),
           m.item("new_customer", "New Customer", "CmdOrCtrl+Shift+N"),
           m.item("new_estimate", "New Estimate"), m.item("new_invoice", "New Invoice"),
           m.separator(), m.standard(StandardItemKind::close_window, "Close Window")}};
}

Submenu edit_submenu(MenuMaker& m) {
  return {"Edit",
          {m.standard(StandardItemKind::undo, "Undo"), m.standard(StandardItemKind::redo, "Redo"),
           m.separator(), m.standard(StandardItemKind::cut, "Cut"),
           m.standard(StandardItemKind::copy, "Copy"), m.standard(StandardItemKind::paste, "Paste"),
           m.standard(StandardItemKind::select_all, "Select All"), m.separator(),
           m.item("find", "Find", "CmdOrCtrl+F"),
           m.item("command_palette", "Command Palette\u2026", "CmdOrCtrl+K")}};
}

Submenu view_submenu(MenuMaker& m) {
  return {
      "View",
      {m.item("reload", "Reload", "CmdOrCtrl+R"),
       m.item("force_reload", "Force Reload", "CmdOrCtrl+Shift+R"), m.separator(),
       m.item("zoom_in", "Zoom In", "CmdOrCtrl+="), m.item("zoom_out", "Zoom Out", "CmdOrCtrl+-"),
       m.item("zoom_reset", "Actual Size", "CmdOrCtrl+0"), m.separator(),
       m.item("toggle_sidebar", "Toggle Sidebar", "CmdOrCtrl+B"),
       m.standard(StandardItemKind::toggle_full_screen, "Toggle Full Screen")}};
}

Submenu go_submenu(MenuMaker& m) {
  return {
      "Go",
      {m.item("go_back", "Back", "Cmd+Left"), m.item("go_forward", "Forward", "Cmd+Right"),
       m.item("go_home", "Home", "Cmd+Home"), m.separator(),
       m.item("go_dashboard", "Dashboard", "CmdOrCtrl+1"), m.item("go_jobs", "Jobs", "CmdOrCtrl+2"),
       m.item("go_scheduling", "Scheduling", "CmdOrCtrl+3"),
       m.item("go_customers", "Customers", "CmdOrCtrl+4"),
       m.item("go_invoices", "Invoices", "CmdOrCtrl+5")}};
}

Submenu window_submenu(MenuMaker& m) {
  return {"Window",
          {m.standard(StandardItemKind::minimize, "Minimize"),
           m.standard(StandardItemKind::zoom, "Zoom")}};
}

Submenu help_submenu(MenuMaker& m) {
  return {
      "Help",
      {m.item("help_docs", m.product() + " Help"), m.item("help_keyboard", "Keyboard Shortcuts"),
       m.item("help_release_notes", "Release Notes"), m.separator(),
       m.item("help_support", "Contact Support")}};
}

}  // namespace

Result<AppMenu> build_app_menu(const AppHandle& app) {
  MenuMaker maker(app.config().product_name);
  Menu menu;
  menu.submenus = {app_submenu(maker),  file_submenu(maker), edit_submenu(maker),
                   view_submenu(maker), go_submenu(maker),   window_submenu(maker),
                   help_submenu(maker)};
  if (maker.error()) return *maker.error();
  return AppMenu{std::move(menu), maker.take_items()};
}

}  // namespace tarn
