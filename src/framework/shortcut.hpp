#pragma once

#include <string>

namespace tarn {

enum class Modifier : unsigned { shift = 1, control = 2, alt = 4, super = 8 };

// A key with modifiers, for system-wide shortcuts and menu accelerators.
struct Shortcut {
  unsigned modifiers = 0;  // a set of Modifier bits
  std::string key;         // "O", "1", ",", "=", "-", "Left", "Home", "F11", ...
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutState { pressed, released };

}  // namespace tarn
