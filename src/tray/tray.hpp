#pragma once
// The tray icon and its menu of quick actions: bring the main window forward, start a new job,
// open today's schedule, check for updates, quit. A left click on the icon shows or hides the
// main window.

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace tarn {

inline constexpr std::string_view kTrayId = "main-tray";

// "Tarn — " and the product's slogan.
std::string tray_tooltip(std::string_view product_name);

// The page action a tray item stands for ("tray_new_job" → "new_job"), or none.
std::optional<std::string_view> tray_page_action(std::string_view tray_item_id);

// Builds the items, the menu and the icon and shows it with its two listeners; the first error
// goes back and leaves no tray. Main thread.
Result<TrayIcon> build_tray(const AppHandle& app);

// Every icon event of the tray: a left-button release toggles the main window. Main thread.
void handle_tray_icon_event(const TrayIcon& tray, const TrayIconEvent& event);

// Every menu event of the application: the tray's items show and focus the main window, and
// three of them then hand their action to the page. Main thread.
void handle_tray_menu_event(const AppHandle& app, const MenuEvent& event);

}  // namespace tarn
