#pragma once
// The shell service: "open" hands a URL to its default application under the opener's rule (the
// opener's grant and scope for the same caller). Its process commands (execute, spawn, kill,
// stdin_write) are not granted to any page and are not served.

#include "framework/app.hpp"

namespace tarn {

class ShellService : public Service {
 public:
  std::string_view name() const override { return "shell"; }
  // "open" {path[, with]}: the URL in `path`.
  void add_commands(CommandTable& commands) override;
};

}  // namespace tarn
