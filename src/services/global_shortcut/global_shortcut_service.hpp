#pragma once
// The global-shortcut service: system-wide shortcuts, each with its own handler. Starts with no
// shortcuts; the setup routine registers the shell's.

#include <functional>

#include "framework/app.hpp"

namespace tarn {

using ShortcutHandler = std::function<void(const AppHandle&, const Shortcut&, ShortcutState)>;

class GlobalShortcutService : public Service {
 public:
  std::string_view name() const override { return "global-shortcut"; }

  // Grabs `shortcut` for the whole desktop; the handler runs on the main thread.
  static Result<void> register_shortcut(const AppHandle& app, const Shortcut& shortcut,
                                        ShortcutHandler handler) {
    return app.register_global_shortcut(
        shortcut, [app, shortcut, handler = std::move(handler)](ShortcutState state) {
          handler(app, shortcut, state);
        });
  }
};

}  // namespace tarn
