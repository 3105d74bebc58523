#pragma once
// The settings of one of the application's windows. The configuration fills the record in, and the
// framework hands that same record to the backend when it creates the window: nothing is copied
// field by field on the way, so nothing can be dropped there. A backend leaves alone the fields
// that mean nothing on its platform; the GTK backend ignores those marked "not acted on by GTK".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn {

struct Rgba {
  std::uint8_t red, green, blue, alpha;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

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

// Sizes and positions are in logical pixels. The window-settings table test has a row for each
// field, so that a field added here without reaching the backend fails it.
struct WindowSpec {
  std::string label;
  bool create = true;  // created when the loop starts
  std::string url;     // relative to the frontend location
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;  // not acted on by GTK
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<KeepOnScreen> prevent_overflow;  // not acted on by GTK
  bool resizable = true;
  bool maximizable = true;  // not acted on by GTK
  bool minimizable = true;  // not acted on by GTK
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;         // focused when first shown
  bool focusable = true;     // may take keyboard focus at all
  bool transparent = false;  // not acted on by GTK
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;  // not acted on by GTK
  bool content_protected = false;          // not acted on by GTK
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;             // not acted on by GTK
  std::optional<Theme> theme;                              // not acted on by GTK
  TitleBarStyle title_bar_style = TitleBarStyle::visible;  // see has_header_bar
  std::optional<LogicalPosition> traffic_light_position;   // macOS only
  bool hidden_title = false;
  bool accept_first_mouse = false;                     // macOS only
  std::optional<std::string> tabbing_identifier;       // macOS only
  std::optional<std::string> additional_browser_args;  // not acted on by GTK
  bool shadow = true;                                  // not acted on by GTK
  std::optional<WindowEffects> window_effects;         // not acted on by GTK
  bool incognito = false;                              // not acted on by GTK
  std::optional<std::string> parent;                   // not acted on by GTK
  std::optional<std::string> proxy_url;                // not acted on by GTK
  bool zoom_hotkeys_enabled = false;                   // not acted on by GTK
  bool browser_extensions_enabled = false;             // not acted on by GTK
  bool use_https_scheme = false;                       // not acted on by GTK
  std::optional<bool> devtools;                        // none: the application's default
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;  // not acted on by GTK
  bool javascript_disabled = false;
  bool allow_link_preview = true;                                     // macOS only
  bool disable_input_accessory_view = false;                          // macOS only
  std::optional<std::string> data_directory;                          // not acted on by GTK
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;  // macOS only
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;    // not acted on by GTK

  friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

// Whether the window draws its title bar itself, over the page: an overlaid or transparent title
// bar of a decorated window. Pure; any thread.
inline bool has_header_bar(const WindowSpec& window) {
  return window.decorations && window.title_bar_style != TitleBarStyle::visible;
}

}  // namespace tarn
