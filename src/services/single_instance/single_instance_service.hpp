#pragma once
// The single-instance service: the first process is the primary; a later launch hands its
// arguments and working directory to the primary and exits before any window exists.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "services/single_instance/launch_message.hpp"
#include "services/single_instance/single_instance.hpp"

namespace tarn {

// Called on the service's own thread with the second process's arguments (program path first)
// and its working directory.
using SecondLaunchCallback =
    std::function<void(const AppHandle&, const std::vector<std::string>&, const std::string&)>;

// What the service takes from its surroundings, replaceable so that tests run every role
// inside one process.
struct SingleInstanceOptions {
  // The meeting folder; none: single_instance_folder(<the configuration's identifier>).
  std::optional<std::filesystem::path> folder;
  // This launch; none: the process's own arguments and working directory.
  std::optional<LaunchMessage> launch;
  // Ends a launch that must not go on (0: handed off, 1: the primary did not answer); none:
  // std::exit.
  std::function<void(int)> exit;
  SingleInstanceTimings timings;
};

class SingleInstanceService : public Service {
 public:
  explicit SingleInstanceService(SecondLaunchCallback callback, SingleInstanceOptions options = {});
  ~SingleInstanceService() override;
  std::string_view name() const override { return "single-instance"; }

  // On the building thread. As the primary: serves later launches and returns. As a later
  // launch: hands this launch over and ends the process with 0 once acknowledged, or with 1 and
  // a line on standard error when the primary holds the lock but does not answer. When the
  // meeting folder cannot be trusted or used: one warning, and this launch runs on its own.
  Result<void> start(const AppHandle& app, const Json& settings) override;

  bool is_primary() const { return primary_ != nullptr; }

 private:
  SecondLaunchCallback callback_;
  SingleInstanceOptions options_;
  std::unique_ptr<PrimaryInstance> primary_;
};

}  // namespace tarn
