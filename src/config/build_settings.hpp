#pragma once
// Values chosen when the shell is built (CMake cache variables), one set per flavour.

#include <array>
#include <string>

namespace tarn {

struct BuildSettings {
  std::string flavour;         // "production", "development" or "test"
  std::string identifier;      // reverse-domain application identifier
  std::string web_app_origin;  // scheme://host[:port], no path
  std::string api_origin;
  std::string cdn_origin;
  std::string dev_origin_3000;  // local development servers
  std::string dev_origin_3001;
  std::string challenge_origin;         // bot-challenge pages: script, frame and connect
  std::string map_api_wildcard_origin;  // "scheme://*.domain"
  std::array<std::string, 4> map_tile_origins;
  std::string extra_navigation_origins;  // ";"-separated origins windows may navigate to too
  std::string release_feed_url;
  std::string update_pubkey;   // base64 of the update-verification key; may be empty
  std::string update_ca_file;  // a certificate authority the updater trusts too; may be empty
  bool test_hooks = false;     // test flavour only: triggers the e2e tests use
};

// Defined by the flavour's generated settings file.
const BuildSettings& build_settings();

}  // namespace tarn
