#pragma once
// The splash-to-main handover: the splash window closes and the main window is shown and
// focused, exactly once, by the page's `frontend_ready` or by the fallback timer.

#include <atomic>
#include <chrono>

#include "framework/app.hpp"

namespace tarn {

inline constexpr std::chrono::milliseconds kSplashFallbackDelay = std::chrono::seconds(4);

struct SplashSwapState {
  std::atomic<bool> swapped{false};

  SplashSwapState() = default;
  SplashSwapState(SplashSwapState&& other) noexcept : swapped(other.swapped.load()) {}
};

// Main thread. Performs the handover if it has not happened yet.
void swap_to_main(const AppHandle& app);

// Main thread. The fallback's moment: warns and hands over, unless the handover has happened.
void splash_fallback(const AppHandle& app);

// Any thread. Arms the fallback on the main loop's timer: `splash_fallback` runs on the main
// thread once `delay` has passed, unless the loop has ended by then.
void start_splash_fallback(const AppHandle& app,
                           std::chrono::milliseconds delay = kSplashFallbackDelay);

}  // namespace tarn
