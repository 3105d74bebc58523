/*
 * Wires the menu, tray, shortcuts, deep links and splash fallback to a live application, and holds
 * the handlers that show or hide the main window. setup_app runs its steps in order and returns
 * early with the error when the menu cannot be built or installed; a failed tray or shortcut does
 * not stop it.
 */
#include "lib/setup.hpp"

#include "deep_links/pending_deep_link.hpp"
#include "logging/shell_log.hpp"
#include "menus/app_menu.hpp"
#include "menus/menu_events.hpp"
#include "menus/menu_state.hpp"
#include "services/deep_link/deep_link_service.hpp"
#include "services/global_shortcut/global_shortcut_service.hpp"
#include "tray/tray.hpp"

namespace tarn {

const std::array<Shortcut, 2>& show_shortcuts() {
  static const std::array<Shortcut, 2> shortcuts = {
      Shortcut{static_cast<unsigned>(Modifier::super) | static_cast<unsigned>(Modifier::shift),
               "O"},
      Shortcut{static_cast<unsigned>(Modifier::control) | static_cast<unsigned>(Modifier::shift),
               "O"}};
  return shortcuts;
}

void handle_show_shortcut(const AppHandle& app, const Shortcut& /*shortcut*/, ShortcutState state) {
  // Without this check the release of the keys would show and focus the window a second time.
  if (state != ShortcutState::pressed) return;
  if (auto main = app.get_window("main")) (void)main->show_and_focus();
}

void handle_window_event(const Window& window, WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::close_requested && window.label() == "main") {
    // Stops the close before hiding, so the window survives and a shortcut can show it again.
    event.prevent_close();
    (void)window.hide();
  }
}

Result<void> setup_app(const AppHandle& app, std::chrono::milliseconds fallback_delay) {
  app.manage(PendingDeepLinkState{});

  shell_log(Level::debug,
            "decorations: macOS uses titleBarStyle: Overlay \u2014 no enforcement needed");

  auto menu = build_app_menu(app);
  if (!menu) return menu.error();
  app.manage(MenuItemsState{menu.value().items});
  if (auto installed = app.set_app_menu(menu.value().menu); !installed) return installed.error();
  app.on_menu_event(handle_menu_event);

  // The shell runs on without a tray: the menu bar and the shortcuts still reach the windows.
  if (auto tray = build_tray(app); !tray) {
    shell_log(Level::warn, "Failed to create system tray: " + tray.error().message);
  }

  for (const auto& shortcut : show_shortcuts()) {
    // A combination the system refuses is dropped silently.
    (void)GlobalShortcutService::register_shortcut(app, shortcut, handle_show_shortcut);
  }

  // Deep links: the running route first, then the links this launch was opened with.
  if (auto* deep_links = app.service<DeepLinkService>()) route_desktop_deep_links(app, *deep_links);

  shell_log(Level::info, "Tarn desktop started \u2014 version 1.0.1");

  // Has to precede arming the timer, because splash_fallback looks this state up when it fires.
  app.manage(SplashSwapState{});
  start_splash_fallback(app, fallback_delay);
  return {};
}

}  // namespace tarn
