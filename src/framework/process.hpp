#pragma once
// What this process was started with: its argument list and its working directory. The program
// entry takes no arguments, so these come from the kernel's view of the process.

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// This process's arguments, program path first, as the kernel recorded them at exec time
// ("/proc/self/cmdline"). Empty when that cannot be read. Any thread.
std::vector<std::string> launch_arguments();

// Splits a NUL-terminated argument block ("a\0b\0") into its arguments; a last argument without
// its terminator is kept, an empty argument between two terminators too.
std::vector<std::string> split_argument_block(std::string_view block);

// The absolute working directory, or an empty string when it cannot be named (it was removed,
// or the path is unreachable). Any thread.
std::string working_directory();

}  // namespace tarn
