#pragma once
// What happens to a tray icon, as the framework reports it. A platform reports what it can tell
// apart: a status item host that only says "activated" yields a left-button release.

namespace tarn {

enum class MouseButton { left, right, middle };
enum class MouseButtonState { pressed, released };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  // For clicks and double clicks.
  MouseButton button = MouseButton::left;
  MouseButtonState button_state = MouseButtonState::released;
};

}  // namespace tarn
