#pragma once
// The deep-link service: knows the URL schemes of the service settings and reports the URLs the
// process was opened with. The running route over the session bus arrives with the deep-link work.

#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarn {

class DeepLinkService : public Service {
 public:
  std::string_view name() const override { return "deep-link"; }
};

}  // namespace tarn
