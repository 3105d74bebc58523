#pragma once
// The shell's eight page commands.

#include "framework/app.hpp"

namespace tarn {

// The command dispatcher, on the main thread. Exact, case-sensitive names; false leaves an
// unknown name to the framework's not-found answer. The window commands run on the async
// runtime; the other three answer before returning.
bool dispatch_command(const AppHandle& app, PageCall& call);

}  // namespace tarn
