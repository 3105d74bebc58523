#pragma once
// The single-instance service: the first process is the primary; a later launch hands its
// arguments and working directory to the primary and exits. The hand-off arrives with the
// deep-link work; until then every launch runs on its own.

#include <functional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarn {

// Called on the service's own thread with the second process's arguments (program path first)
// and its working directory.
using SecondLaunchCallback =
    std::function<void(const AppHandle&, const std::vector<std::string>&, const std::string&)>;

class SingleInstanceService : public Service {
 public:
  explicit SingleInstanceService(SecondLaunchCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }

 private:
  SecondLaunchCallback callback_;
};

}  // namespace tarn
