#pragma once
// What the deep-link service is given when it is made.

#include <string>
#include <vector>

namespace tarn {

struct DeepLinkOptions {
  std::vector<std::string> schemes;  // the URL schemes that are this application's links
};

}  // namespace tarn
