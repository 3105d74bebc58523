/*
 * Shows a tray icon with a quick-action menu and answers what the user does with it. build_tray
 * fills in the settings and registers the two handlers: clicks on the icon then reach one, menu
 * choices the other. Item identifiers tie the parts together, as the menu declares them and
 * kPageActions turns three of them into actions for the page.
 */
#include "tray/tray.hpp"

#include <array>
#include <utility>

namespace tarn {
namespace {

constexpr std::string_view kSlogan = "Field service, handled";

// Tray item identifier to the action the menu bar sends for the same thing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPageActions = {{
    {"tray_new_job", "new_job"},
    {"tray_schedule", "go_scheduling"},
    {"tray_check_updates", "check_updates"},
}};

}  // namespace

std::string tray_tooltip(std::string_view product_name) {
  return std::string(product_name) + " \u2014 " + std::string(kSlogan);
}

std::optional<std::string_view> tray_page_action(std::string_view tray_item_id) {
  for (const auto& [item, action] : kPageActions) {
    // The returned view points at a string literal in the table, so it outlives the call.
    if (item == tray_item_id) return action;
  }
  return std::nullopt;
}

Result<TrayIcon> build_tray(const AppHandle& app) {
  TraySettings tray;
  tray.id = std::string(kTrayId);
  tray.tooltip = tray_tooltip(app.config().product_name);
  tray.menu_on_left_click = false;  // a left click toggles the main window instead
  // A custom identifier here must be "tray_show" or stand in kPageActions, or
  // handle_tray_menu_event returns without doing anything.
  tray.menu = {menu_item("tray_show", "Open Tarn"),
               menu_separator(),
               menu_item("tray_new_job", "New Job"),
               menu_item("tray_schedule", "Today's Schedule"),
               menu_separator(),
               menu_item("tray_check_updates", "Check for Updates\u2026"),
               menu_separator(),
               standard_item(StandardItemKind::quit, "Quit Tarn")};
  return app.create_tray(std::move(tray), handle_tray_icon_event, handle_tray_menu_event);
}

void handle_tray_icon_event(const TrayIcon& tray, const TrayIconEvent& event) {
  // Only the release counts, so a press and its release toggle the window once, not twice.
  if (event.kind != TrayIconEvent::Kind::click || event.button != MouseButton::left ||
      event.button_state != MouseButtonState::released) {
    return;
  }
  const auto main = tray.app().get_window("main");
  if (!main) return;
  // An unanswered question counts as visible: hiding is the safer guess.
  const auto visible = main->is_visible();
  if (!visible || visible.value()) {
    (void)main->hide();
    return;
  }
  (void)main->show_and_focus();
}

void handle_tray_menu_event(const AppHandle& app, const MenuEvent& event) {
  const auto action = tray_page_action(event.id);
  if (event.id != "tray_show" && !action) return;  // not a tray item: the menu bar's
  const auto main = app.get_window("main");
  if (!main) return;
  (void)main->show_and_focus();
  // "tray_show" has no action and ends with the window shown; "tray_schedule" goes on to send
  // "go_scheduling".
  if (action) app.emit("menu:action", Json(std::string(*action)));
}

}  // namespace tarn
