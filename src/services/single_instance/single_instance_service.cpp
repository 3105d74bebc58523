/*
 * Acts on the launch role that the framework reports. A primary registers the callback for later
 * launches and re-activations, a standalone launch logs a warning and carries on, and a secondary
 * forwards itself and ends through the exit function.
 */
#include "services/single_instance/single_instance_service.hpp"

#include <cstdlib>

#include "framework/log.hpp"

namespace tarn {
namespace {

constexpr std::string_view kTarget = "single_instance";

}  // namespace

SingleInstanceService::SingleInstanceService(SecondLaunchCallback callback,
                                             std::function<void(int)> exit)
    : callback_(std::move(callback)), exit_(std::move(exit)) {}

Result<void> SingleInstanceService::start(const AppHandle& app) {
  switch (app.launch_role()) {
    case LaunchRole::primary:
      app.on_second_launch(callback_);
      // A launcher starting the application again is a second launch without arguments.
      app.on_activate([callback = callback_](const AppHandle& a) { callback(a, {}, ""); });
      return {};
    case LaunchRole::standalone:
      log(Level::warn, kTarget,
          "single-instance is unavailable: no session bus; this launch runs on its own");
      return {};
    case LaunchRole::secondary:
      break;
  }
  const int status = app.forward_launch();
  log(Level::debug, kTarget, "handed this launch to the running instance");
  // An injected exit function may return, which std::exit never does. Control then reaches the
  // error below, so start does not report success for a launch that was handed over.
  if (exit_) {
    exit_(status);
  } else {
    std::exit(status);
  }
  return Error{"this launch was handed to the running instance"};
}

}  // namespace tarn
