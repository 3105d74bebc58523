#pragma once
// Values chosen when the shell is built (CMake cache variables), one set per flavour.

#include <string>

namespace tarn {

struct BuildSettings {
  std::string flavour;          // "production", "development" or "test"
  std::string identifier;       // reverse-domain application identifier
  std::string web_app_origin;   // scheme://host[:port], no path
  std::string api_origin;
  std::string cdn_origin;
  std::string release_feed_url;
  std::string update_pubkey;    // base64 of the update-verification key; may be empty
  bool test_hooks = false;      // test flavour only: triggers the e2e tests use
};

// Defined by the flavour's generated settings file.
const BuildSettings& build_settings();

}  // namespace tarn
