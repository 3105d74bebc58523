#pragma once
// The window-state service: saves and restores window geometry in ".window-state.json" under
// the application's configuration folder. Registered with its defaults: every state flag, no
// window excluded.

#include <string>

#include "framework/app.hpp"

namespace tarn {

struct WindowStateSettings {
  unsigned state_flags = 63;  // size, position, maximized, visible, decorations, fullscreen
  std::string filename = ".window-state.json";
};

class WindowStateService : public Service {
 public:
  explicit WindowStateService(WindowStateSettings settings = {}) : settings_(std::move(settings)) {}
  std::string_view name() const override { return "window-state"; }

 private:
  WindowStateSettings settings_;
};

}  // namespace tarn
