#pragma once
// The framework's own page commands ("plugin:window|…", "plugin:path|…", …), once a call has
// passed the grant check.

#include <string_view>

#include "framework/app.hpp"

namespace tarn {

// Whether `service` names one of the framework's own command groups.
bool is_core_service(std::string_view service);

// Answers the call (now or from the async runtime); false when the command does not exist.
bool handle_core_command(const AppHandle& app, std::string_view service, std::string_view command,
                         PageCall& call);

}  // namespace tarn
