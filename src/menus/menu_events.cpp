/*
 * Carries out a chosen menu action in one of two ways. handle_menu_event first looks the
 * identifier up in a fixed table of scripts; a match is evaluated in the window that action_window
 * picks, and the event ends there. Without a match the identifier is emitted as "menu:action",
 * provided the main window exists.
 */
#include "menus/menu_events.hpp"

#include <map>

namespace tarn {
namespace {

// Each text is evaluated exactly as written here.
const std::map<std::string_view, std::string_view>& native_scripts() {
  // Built on the first call and kept for the process, so views of its literals stay valid. Zoom
  // moves in steps of 0.1 between 0.5 and 2.0, and a missing, unreadable or zero stored value
  // counts as 1. The rounding keeps floating-point noise out of the store: 1.1 + 0.1 gives
  // 1.2000000000000002, which times 100 rounds to 120, and 1.2 is stored. In force_reload the
  // catch lets the reload happen even when clearing the caches or workers fails.
  static const std::map<std::string_view, std::string_view> scripts = {
      {"reload", "window.location.reload()"},
      {"go_back", "window.history.back()"},
      {"go_forward", "window.history.forward()"},
      {"go_home",
       "if (window.location.pathname !== '/dashboard') { window.location.href = '/dashboard'; }"},
      {"zoom_in", R"JS((() => {
                                    const cur = parseFloat(localStorage.getItem('tarn:zoom') || '1') || 1;
                                    const next = Math.min(2.0, Math.round((cur + 0.1) * 100) / 100);
                                    localStorage.setItem('tarn:zoom', String(next));
                                    document.documentElement.style.zoom = String(next);
                                })();)JS"},
      {"zoom_out", R"JS((() => {
                                    const cur = parseFloat(localStorage.getItem('tarn:zoom') || '1') || 1;
                                    const next = Math.max(0.5, Math.round((cur - 0.1) * 100) / 100);
                                    localStorage.setItem('tarn:zoom', String(next));
                                    document.documentElement.style.zoom = String(next);
                                })();)JS"},
      {"zoom_reset", R"JS((() => {
                                    localStorage.removeItem('tarn:zoom');
                                    document.documentElement.style.zoom = '';
                                })();)JS"},
      {"force_reload", R"JS((async () => {
                                    try {
                                        if ('caches' in window) {
                                            const keys = await caches.keys();
                                            await Promise.all(keys.map(k => caches.delete(k)));
                                        }
                                        if ('serviceWorker' in navigator) {
                                            const regs = await navigator.serviceWorker.getRegistrations();
                                            await Promise.all(regs.map(r => r.unregister()));
                                        }
                                    } catch (e) { /* ignore */ }
                                    window.location.reload();
                                })();)JS"},
  };
  return scripts;
}

bool is_zoom(std::string_view id) {
  return id == "zoom_in" || id == "zoom_out" || id == "zoom_reset";
}

// Zoom acts on the page the user is looking at: the window whose menu bar or keys asked (a
// window a page opened included), and "main" when a tray menu did. The other native actions act
// on "main".
std::optional<Window> action_window(const AppHandle& app, const MenuEvent& event) {
  // An empty window name, or one that shown_window does not find, falls through to "main".
  if (is_zoom(event.id) && !event.window.empty()) {
    if (auto window = app.shown_window(event.window)) return window;
  }
  return app.get_window("main");
}

}  // namespace

std::optional<std::string_view> native_action_script(std::string_view id) {
  const auto found = native_scripts().find(id);
  if (found == native_scripts().end()) return std::nullopt;
  return found->second;
}

void handle_menu_event(const AppHandle& app, const MenuEvent& event) {
  if (const auto script = native_action_script(event.id)) {
    // With no window to act on, the action is dropped; the return below still keeps it from going
    // out as "menu:action".
    if (auto window = action_window(app, event)) (void)window->eval(std::string(*script));
    return;
  }
  if (!app.get_window("main")) return;
  app.emit("menu:action", Json(event.id));
}

}  // namespace tarn
