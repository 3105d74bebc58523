#pragma once
// The opener service: opens URLs in the user's default applications and reveals files. Registered with its defaults; its page commands arrive with the capability grants.

#include "framework/app.hpp"

namespace tarn {

class OpenerService : public Service {
 public:
  std::string_view name() const override { return "opener"; }
};

}  // namespace tarn
