#pragma once

#include <memory>

#include "framework/backend.hpp"

namespace tarn {

// The shell's entry point: assembles the application and runs its event loop on the calling
// (main) thread until it quits.
void run();

// The same over a given backend.
void run(std::unique_ptr<Backend> backend);

}  // namespace tarn
