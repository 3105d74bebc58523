#pragma once
// The shell's log settings.

#include "services/log/log_service.hpp"

namespace tarn {

// Standard output and the file, records up to info, a single file of at most 40000 bytes, in the
// application's log folder under the product name ("Tarn.log").
LogSettings shell_log_settings();

}  // namespace tarn
