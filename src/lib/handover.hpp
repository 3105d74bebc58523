#pragma once
// The splash-to-main handover: the splash window closes and the main window is shown and
// focused, exactly once, by the page's `frontend_ready` or by the fallback timer.

#include <atomic>
#include <chrono>

#include "framework/app.hpp"

namespace tarn {

inline constexpr std::chrono::nanoseconds kSplashFallbackDelay = std::chrono::seconds(4);

struct SplashSwapState {
  std::atomic<bool> swapped{false};

  SplashSwapState() = default;
  SplashSwapState(SplashSwapState&& other) noexcept : swapped(other.swapped.load()) {}
};

// Main thread. Performs the handover if it has not happened yet.
void swap_to_main(const AppHandle& app);

// The fallback timer thread's body: after `delay`, warns and asks the main thread to hand over,
// unless the handover has happened.
void splash_fallback(AppHandle app, std::chrono::nanoseconds delay = kSplashFallbackDelay);

// Starts the detached fallback timer thread; panics when the thread cannot be started.
void start_splash_fallback(const AppHandle& app,
                           std::chrono::nanoseconds delay = kSplashFallbackDelay);

}  // namespace tarn
