#pragma once
// The compiled-in configuration: built once at start-up, never changed afterwards.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/capabilities.hpp"
#include "framework/app_config.hpp"
#include "framework/json.hpp"
#include "framework/semantic_version.hpp"
#include "services/deep_link/deep_link_options.hpp"
#include "services/updater/updater_options.hpp"

namespace tarn {

struct PackageMeta {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct SecuritySettings {
  std::string content_security_policy;
  bool dangerous_disable_asset_csp_modification = false;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation_pattern = false;
  bool use_private_api = false;
  bool with_global_api = false;
};

// The tray icon the framework shows when the application starts.
struct TraySpec {
  std::optional<std::string> id;
  // The packaging image the compiled-in one was made from; the compiled-in image is shown.
  std::filesystem::path icon_path;
  bool icon_as_template = false;    // drawn in one colour, from the image's alpha
  bool menu_on_left_click = false;  // the older name of the next flag
  bool show_menu_on_left_click = false;
  std::optional<std::string> title;  // text beside the icon
  std::optional<std::string> tooltip;
};

// The options of the services that take any from the configuration, each written once in the
// service's own record and handed to it when it is made.
struct ServiceOptions {
  DeepLinkOptions deep_link;
  UpdaterOptions updater;  // the feed, the key and the certificate authority
};

// Origins the page may use, and where the shell's own content lives.
struct OriginSettings {
  std::string web_app_origin;
  std::string api_origin;
  std::string cdn_origin;
  std::string dev_origin_3000;
  std::string dev_origin_3001;
  std::string challenge_origin;
  std::string map_api_wildcard_origin;
  std::array<std::string, 4> map_tile_origins;
  std::string asset_scheme_source;
  std::string bridge_scheme_source;
  std::string bridge_loopback_origin;
  // Origins besides the web application's that a window's top-level document may go to.
  std::vector<std::string> extra_navigation_origins;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_location;  // the root "/" of the web application's origin
  std::string dev_location;
  PackageMeta package;
  Image default_window_icon;
  std::vector<std::string> bundle_icons;
  std::string minimum_system_version;
  std::vector<WindowSpec> windows;
  bool devtools_by_default = false;  // the web inspector, where a window does not say
  OriginSettings origins;
  SecuritySettings security;
  std::optional<TraySpec> tray;
  ServiceOptions services;
  PermissionCatalog permission_catalog;
  GrantTable grants;  // the only thing consulted on a call
};

}  // namespace tarn
