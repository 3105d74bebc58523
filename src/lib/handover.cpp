/*
 * Replaces the splash window with the main one, whether the page or the timer asks first. Both
 * paths end in swap_to_main, where a shared flag lets one caller through.
 */
#include "lib/handover.hpp"

#include <memory>

#include "logging/shell_log.hpp"

namespace tarn {

void swap_to_main(const AppHandle& app) {
  auto& state = app.state<SplashSwapState>();
  if (state.swapped.exchange(true, std::memory_order_seq_cst)) return;
  if (auto splash = app.get_window("splashscreen")) (void)splash->close();
  if (auto main = app.get_window("main")) (void)main->show_and_focus();
}

void splash_fallback(const AppHandle& app) {
  // Only reads the flag: setting it here would make swap_to_main return without touching the
  // windows.
  if (app.state<SplashSwapState>().swapped.load()) return;
  shell_log(Level::warn,
            "Splash \u2192 main swap fell back to timeout (frontend did not invoke "
            "frontend_ready within 4s)");
  swap_to_main(app);
}

void start_splash_fallback(const AppHandle& app, std::chrono::milliseconds delay) {
  // A loop that ends first drops the timer unrun.
  (void)app.run_on_main_thread_after(delay, [app] {
    if (app.alive()) splash_fallback(app);
  });
}

}  // namespace tarn
