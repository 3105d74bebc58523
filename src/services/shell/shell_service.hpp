#pragma once
// The shell service: opens URLs and files with the system's handlers for the page. Registered with its defaults; its page commands arrive with the capability grants.

#include "framework/app.hpp"

namespace tarn {

class ShellService : public Service {
 public:
  std::string_view name() const override { return "shell"; }
};

}  // namespace tarn
