#include "services/single_instance/single_instance_service.hpp"

#include <cstdio>
#include <cstdlib>

#include "framework/log.hpp"
#include "framework/process.hpp"

namespace tarn {
namespace {

constexpr std::string_view kTarget = "single_instance";

void end_process(const SingleInstanceOptions& options, int code) {
  if (options.exit) {
    options.exit(code);
  } else {
    std::exit(code);
  }
}

}  // namespace

SingleInstanceService::SingleInstanceService(SecondLaunchCallback callback,
                                             SingleInstanceOptions options)
    : callback_(std::move(callback)), options_(std::move(options)) {}

SingleInstanceService::~SingleInstanceService() = default;

Result<void> SingleInstanceService::start(const AppHandle& app, const Json& settings) {
  (void)settings;
  const auto& identifier = app.config().identifier;
  const auto folder = options_.folder ? options_.folder : single_instance_folder(identifier);
  if (!folder) {
    log(Level::warn, kTarget,
        "single-instance is unavailable: the identifier \"" + identifier +
            "\" cannot name a folder; this launch runs on its own");
    return {};
  }
  const LaunchMessage launch =
      options_.launch ? *options_.launch : LaunchMessage{launch_arguments(), working_directory()};

  // The receiver holds the application weakly: the service belongs to the application, and a
  // strong handle on its thread would keep the application alive for ever.
  auto receiver = [callback = callback_,
                   core = std::weak_ptr<AppCore>(app.core())](LaunchMessage message) {
    auto alive = core.lock();
    if (!alive || !callback) return;
    callback(AppHandle(std::move(alive)), message.arguments, message.working_directory);
  };

  auto outcome = claim_single_instance(*folder, launch, std::move(receiver), options_.timings);
  switch (outcome.role) {
    case LaunchRole::primary:
      primary_ = std::move(outcome.primary);
      if (log_enabled(Level::debug)) {
        log(Level::debug, kTarget,
            "primary instance, listening at " + primary_->socket_path().string());
      }
      return {};
    case LaunchRole::unavailable:
      // A folder that is not private (another owner, group or other access, a link) is refused
      // rather than repaired or used. Handing our arguments to a socket there could give deep-link
      // tokens to whoever planted it, and serving one there could let others drive this instance.
      // Refusing to start would lock the user out of the application until they fix a folder they
      // may not know about, so the launch runs on its own: the worst outcome is a second window.
      log(Level::warn, kTarget,
          "single-instance is unavailable: " + outcome.detail + "; this launch runs on its own");
      return {};
    case LaunchRole::handed_off:
      log(Level::debug, kTarget, "handed this launch to the running instance");
      end_process(options_, 0);
      return Error{"this launch was handed to the running instance"};
    case LaunchRole::failed:
      break;
  }
  std::fprintf(
      stderr,
      "tarn-desktop: another instance is running but this launch could not be handed to it: %s\n",
      outcome.detail.c_str());
  std::fflush(stderr);
  end_process(options_, 1);
  return Error{"another instance is running but did not take this launch: " + outcome.detail};
}

}  // namespace tarn
