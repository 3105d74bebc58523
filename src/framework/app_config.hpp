#pragma once
// What the framework and a backend need to know of the application, and nothing more. The
// application's own configuration builds this record; the framework never sees that one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/grants.hpp"
#include "framework/image.hpp"
#include "framework/json.hpp"
#include "framework/menu.hpp"
#include "framework/recovery_settings.hpp"
#include "framework/window_spec.hpp"

namespace tarn {

// A tray icon: one status item with its menu. Unset fields are the platform's defaults.
struct TraySettings {
  std::string id;
  std::optional<Image> icon;
  bool icon_as_template = false;  // drawn in one colour, from the image's alpha only
  bool menu_on_left_click = true;
  std::optional<std::string> title;  // text beside the icon
  std::optional<std::string> tooltip;
  std::vector<MenuNode> menu;  // empty: no menu
};

struct AppConfig {
  std::string identifier;  // reverse-domain; names the instance on the session bus
  std::string product_name;
  std::string version;
  std::string frontend_location;  // the root "/" of the web application's origin
  // Origins other than the web application's that top-level navigation may reach (no bridge).
  std::vector<std::string> extra_navigation_origins;
  // Origins that frames inside the application's pages may show (never a top-level document).
  std::vector<std::string> frame_origins;
  std::vector<WindowSpec> windows;  // the window set, in creation order
  Image window_icon;
  bool devtools_by_default = false;
  std::string content_security_policy;  // enforced on every document of every web view
  GrantTable grants;
  // Shown when the application starts, before setup; a tray the application creates later with
  // the same identifier takes its place (see AppHandle::create_tray).
  std::optional<TraySettings> tray;
  RecoverySettings recovery;
  // Test flavour: the web sandbox's probe finds no bwrap, so that the shell's start without the
  // sandbox can be seen end to end.
  bool sandbox_probe_hides_bwrap = false;
};

}  // namespace tarn
