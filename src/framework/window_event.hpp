#pragma once

#include <string>

namespace tarn {

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused, resized, moved, hidden };
  Kind kind;
  // Only meaningful for close_requested: a listener that sets it keeps the window open.
  bool close_prevented = false;

  void prevent_close() { close_prevented = true; }
};

}  // namespace tarn
