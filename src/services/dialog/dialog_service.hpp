#pragma once
// The dialog service: native message and file dialogs for the page, modal to the calling window.
// The page's call is answered when the user is done with the dialog; other windows keep working.

#include "framework/app.hpp"

namespace tarn {

class DialogService : public Service {
 public:
  std::string_view name() const override { return "dialog"; }
  // "message" {message[, title, kind, buttons, okLabel, cancelLabel]}: kind "info", "warning" or
  //   "error"; buttons "ok" (a message), "okCancel" (confirm) or "yesNo" (ask). Answers whether
  //   OK or Yes was chosen.
  // "open" {options: {title, defaultPath, filters, multiple, directory}}: the chosen path (a list
  //   of them with `multiple`), or null when cancelled.
  // "save" {options: {title, defaultPath, filters}}: the chosen path, or null when cancelled.
  // A filter is {name, extensions}, extensions without the dot ("png"; "*" for any file).
  void add_commands(CommandTable& commands) override;
};

}  // namespace tarn
