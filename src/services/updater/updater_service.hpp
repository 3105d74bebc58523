#pragma once
// The updater service: checks the release feed and installs verified updates. Reads its feed and key from the service settings; its page commands arrive with the capability grants.

#include "framework/app.hpp"

namespace tarn {

class UpdaterService : public Service {
 public:
  std::string_view name() const override { return "updater"; }
};

}  // namespace tarn
