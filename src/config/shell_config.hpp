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

#include "config/grants.hpp"
#include "framework/app_config.hpp"
#include "framework/json.hpp"

namespace tarn {

struct LogicalPosition {
  double x, y;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// Keep-on-screen: either a flag or a margin (width, height).
struct KeepOnScreenMargin {
  std::uint32_t width, height;
  friend bool operator==(const KeepOnScreenMargin&, const KeepOnScreenMargin&) = default;
};
using KeepOnScreen = std::variant<bool, KeepOnScreenMargin>;

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { default_style, fluent_overlay };

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Rgba> color;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

// One window the shell opens; fields in the record's order.
struct WindowSpec {
  std::string label;                                          // 1
  bool create = true;                                         // 2
  std::string url;                                            // 3 relative to the frontend location
  std::optional<std::string> user_agent;                      // 4
  bool drag_drop_enabled = true;                              // 5
  bool center = false;                                        // 6
  std::optional<double> x;                                    // 7
  std::optional<double> y;                                    // 8
  double width = 800;                                         // 9
  double height = 600;                                        // 10
  std::optional<double> min_width;                            // 11
  std::optional<double> min_height;                           // 12
  std::optional<double> max_width;                            // 13
  std::optional<double> max_height;                           // 14
  std::optional<KeepOnScreen> prevent_overflow;               // 15
  bool resizable = true;                                      // 16
  bool maximizable = true;                                    // 17
  bool minimizable = true;                                    // 18
  bool closable = true;                                       // 19
  std::string title;                                          // 20
  bool fullscreen = false;                                    // 21
  bool focus = true;                                          // 22
  bool focusable = true;                                      // 23
  bool transparent = false;                                   // 24
  bool maximized = false;                                     // 25
  bool visible = true;                                        // 26
  bool decorations = true;                                    // 27
  bool always_on_bottom = false;                              // 28
  bool always_on_top = false;                                 // 29
  bool visible_on_all_workspaces = false;                     // 30
  bool content_protected = false;                             // 31
  bool skip_taskbar = false;                                  // 32
  std::optional<std::string> window_classname;                // 33
  std::optional<Theme> theme;                                 // 34
  TitleBarStyle title_bar_style = TitleBarStyle::visible;     // 35
  std::optional<LogicalPosition> traffic_light_position;      // 36
  bool hidden_title = false;                                  // 37
  bool accept_first_mouse = false;                            // 38
  std::optional<std::string> tabbing_identifier;              // 39
  std::optional<std::string> additional_browser_args;         // 40
  bool shadow = true;                                         // 41
  std::optional<WindowEffects> window_effects;                // 42
  bool incognito = false;                                     // 43
  std::optional<std::string> parent;                          // 44
  std::optional<std::string> proxy_url;                       // 45
  bool zoom_hotkeys_enabled = false;                          // 46
  bool browser_extensions_enabled = false;                    // 47
  bool use_https_scheme = false;                              // 48
  std::optional<bool> devtools;                               // 49
  std::optional<Rgba> background_color;                       // 50
  std::optional<BackgroundThrottling> background_throttling;  // 51
  bool javascript_disabled = false;                           // 52
  bool allow_link_preview = true;                             // 53
  bool disable_input_accessory_view = false;                  // 54
  std::optional<std::string> data_directory;                  // 55
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;  // 56
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;    // 57

  friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
  std::string build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageMeta {
  std::string name;
  SemVer version;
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

// Service name to the JSON value the service reads when it starts.
using ServiceSettings = std::map<std::string, Json>;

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
  Icon default_window_icon;
  std::vector<std::string> bundle_icons;
  std::string minimum_system_version;
  std::vector<WindowSpec> windows;
  bool devtools_by_default = false;  // the web inspector, where a window does not say
  OriginSettings origins;
  SecuritySettings security;
  std::optional<TraySpec> tray;
  ServiceSettings services;
  PermissionCatalog permission_catalog;
  GrantTable grants;  // the only thing consulted on a call
};

}  // namespace tarn
