#include "lib/handover.hpp"

#include <system_error>
#include <thread>

#include "logging/shell_log.hpp"

namespace tarn {

void swap_to_main(const AppHandle& app) {
  auto& state = app.state<SplashSwapState>();
  if (state.swapped.exchange(true, std::memory_order_seq_cst)) return;
  if (auto splash = app.get_window("splashscreen")) (void)splash->close();
  if (auto main = app.get_window("main")) (void)main->show_and_focus();
}

void splash_fallback(AppHandle app, std::chrono::nanoseconds delay) {
  std::this_thread::sleep_for(delay);
  if (app.state<SplashSwapState>().swapped.load()) return;
  shell_log(Level::warn,
            "Splash \u2192 main swap fell back to timeout (frontend did not invoke "
            "frontend_ready within 4s)");
  (void)app.run_on_main_thread([app] { swap_to_main(app); });
}

void start_splash_fallback(const AppHandle& app, std::chrono::nanoseconds delay) {
  try {
    std::thread(splash_fallback, app, delay).detach();
  } catch (const std::system_error&) {
    panic("failed to spawn thread");
  }
}

}  // namespace tarn
