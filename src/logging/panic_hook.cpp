#include "logging/panic_hook.hpp"

#include <string>

#include "framework/log.hpp"
#include "framework/panic.hpp"
#include "logging/fatal_signal.hpp"

namespace tarn {

void install_panic_hook() {
  PanicHook previous = take_panic_hook();
  // Runs on the panicking thread, which may be any thread.
  set_panic_hook([previous = std::move(previous)](const PanicInfo& info) {
    if (log_enabled(Level::error)) {
      log(Level::error, "panic", "Application panic: " + panic_description(info));
    }
    if (previous) previous(info);
  });
  install_terminate_handler();
  install_fatal_signal_handlers();
}

}  // namespace tarn
