#pragma once
// The permission catalog and the capability, compiled into the shell from src/config/*.json.

#include <string_view>

namespace tarn {

// The text of src/config/permissions.json.
std::string_view permissions_json();

// The text of src/config/capability.json.
std::string_view capability_json();

}  // namespace tarn
