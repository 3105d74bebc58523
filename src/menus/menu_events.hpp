#pragma once
// What a menu action does: eight run as scripts in a page (zoom in the window the user is in, the
// rest in the main window's), every other one is handed to the page as "menu:action".

#include <optional>
#include <string_view>

#include "framework/app.hpp"

namespace tarn {

// The script of a native action, or none for an action the page carries out.
std::optional<std::string_view> native_action_script(std::string_view id);

// The application-wide menu listener, on the main thread.
void handle_menu_event(const AppHandle& app, const MenuEvent& event);

}  // namespace tarn
