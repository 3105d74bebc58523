#pragma once
// The setup routine: wires everything that needs a live application, once, on the main thread.

#include <chrono>

#include "framework/app.hpp"
#include "lib/handover.hpp"

namespace tarn {

Result<void> setup_app(const AppHandle& app,
                       std::chrono::milliseconds fallback_delay = kSplashFallbackDelay);

// A system-wide shortcut: a press shows and focuses "main"; a release does nothing.
void handle_show_shortcut(const AppHandle& app, const Shortcut& shortcut, ShortcutState state);

// Every window event of every window: a close request of "main" hides it instead; every other
// window closes.
void handle_window_event(const Window& window, WindowEvent& event);

// Super+Shift+O and Control+Shift+O, in registration order.
const std::array<Shortcut, 2>& show_shortcuts();

}  // namespace tarn
