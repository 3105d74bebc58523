#pragma once
// The shell's eight page commands.

#include "framework/app.hpp"

namespace tarn {

// Adds the shell's commands to the table. The five window commands run on the async runtime and
// post their operations to the main thread; the other three answer on the main thread.
void add_shell_commands(CommandTable& commands);

}  // namespace tarn
