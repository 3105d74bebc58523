#pragma once
// The single-instance service: the first launch of the application is its running instance; a
// later launch hands its arguments and working directory to it and exits before any window
// exists. The application framework settles who is who under the application identifier; this
// service turns what it reports into the shell's second-launch callback.

#include <functional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarn {

// Called on the main thread with a later launch's arguments (program path first; none for a
// launcher's re-activation) and its working directory.
using SecondLaunchCallback =
    std::function<void(const AppHandle&, const std::vector<std::string>&, const std::string&)>;

class SingleInstanceService : public Service {
 public:
  // `exit` ends a launch that was handed over (default: std::exit).
  explicit SingleInstanceService(SecondLaunchCallback callback, std::function<void(int)> exit = {});
  std::string_view name() const override { return "single-instance"; }

  // On the building thread. The running instance: later launches and re-activations reach the
  // callback. A later launch: hands itself over and ends the process with the running
  // instance's answer (0). Without a session bus: one warning, and this launch runs on its own.
  Result<void> start(const AppHandle& app) override;

 private:
  SecondLaunchCallback callback_;
  std::function<void(int)> exit_;
};

}  // namespace tarn
