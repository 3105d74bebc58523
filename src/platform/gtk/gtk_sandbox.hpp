#pragma once
// What this system offers the engine's web-process sandbox (framework/web_sandbox.hpp decides).

#include "framework/web_sandbox.hpp"

namespace tarn::gtk {

// Reads a few files under /proc/sys and /proc/self and looks the engine's helpers up; spawns
// nothing. `hide_bwrap` (test flavour) makes bwrap look missing. Any thread.
SandboxHost read_sandbox_host(bool hide_bwrap);

}  // namespace tarn::gtk
