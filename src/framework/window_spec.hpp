#pragma once
// One window of the application's window set, written once: the configuration fills it in and
// the framework hands the same record to the backend when it creates the window.
//
// It is a single record rather than a platform-neutral piece embedded in a larger one: every
// field then has exactly one home, nothing is copied field by field on the way to the backend
// (so nothing can be dropped there), and a backend simply leaves alone the fields that have no
// meaning on its platform. The GTK backend ignores those marked "not acted on by GTK".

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

// The settings of one window. Sizes and positions are in logical pixels. The numbers count the
// fields in order: the window-settings table test has a row for each, so that a field added here
// without reaching the backend fails it.
struct WindowSpec {
  std::string label;                                          // 1
  bool create = true;                                         // 2 created when the loop starts
  std::string url;                                            // 3 relative to the frontend location
  std::optional<std::string> user_agent;                      // 4
  bool drag_drop_enabled = true;                              // 5 not acted on by GTK
  bool center = false;                                        // 6
  std::optional<double> x;                                    // 7
  std::optional<double> y;                                    // 8
  double width = 800;                                         // 9
  double height = 600;                                        // 10
  std::optional<double> min_width;                            // 11
  std::optional<double> min_height;                           // 12
  std::optional<double> max_width;                            // 13
  std::optional<double> max_height;                           // 14
  std::optional<KeepOnScreen> prevent_overflow;               // 15 not acted on by GTK
  bool resizable = true;                                      // 16
  bool maximizable = true;                                    // 17 not acted on by GTK
  bool minimizable = true;                                    // 18 not acted on by GTK
  bool closable = true;                                       // 19
  std::string title;                                          // 20
  bool fullscreen = false;                                    // 21
  bool focus = true;                                          // 22 focused when first shown
  bool focusable = true;                                      // 23 may take keyboard focus at all
  bool transparent = false;                                   // 24 not acted on by GTK
  bool maximized = false;                                     // 25
  bool visible = true;                                        // 26
  bool decorations = true;                                    // 27
  bool always_on_bottom = false;                              // 28
  bool always_on_top = false;                                 // 29
  bool visible_on_all_workspaces = false;                     // 30 not acted on by GTK
  bool content_protected = false;                             // 31 not acted on by GTK
  bool skip_taskbar = false;                                  // 32
  std::optional<std::string> window_classname;                // 33 not acted on by GTK
  std::optional<Theme> theme;                                 // 34 not acted on by GTK
  TitleBarStyle title_bar_style = TitleBarStyle::visible;     // 35 see has_header_bar
  std::optional<LogicalPosition> traffic_light_position;      // 36 macOS only
  bool hidden_title = false;                                  // 37
  bool accept_first_mouse = false;                            // 38 macOS only
  std::optional<std::string> tabbing_identifier;              // 39 macOS only
  std::optional<std::string> additional_browser_args;         // 40 not acted on by GTK
  bool shadow = true;                                         // 41 not acted on by GTK
  std::optional<WindowEffects> window_effects;                // 42 not acted on by GTK
  bool incognito = false;                                     // 43 not acted on by GTK
  std::optional<std::string> parent;                          // 44 not acted on by GTK
  std::optional<std::string> proxy_url;                       // 45 not acted on by GTK
  bool zoom_hotkeys_enabled = false;                          // 46 not acted on by GTK
  bool browser_extensions_enabled = false;                    // 47 not acted on by GTK
  bool use_https_scheme = false;                              // 48 not acted on by GTK
  std::optional<bool> devtools;                               // 49 none: the application's default
  std::optional<Rgba> background_color;                       // 50
  std::optional<BackgroundThrottling> background_throttling;  // 51 not acted on by GTK
  bool javascript_disabled = false;                           // 52
  bool allow_link_preview = true;                             // 53 macOS only
  bool disable_input_accessory_view = false;                  // 54 macOS only
  std::optional<std::string> data_directory;                  // 55 not acted on by GTK
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;  // 56 macOS only
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;    // 57 not acted on by GTK

  friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

// Whether the window draws its title bar itself, over the page: an overlaid or transparent title
// bar of a decorated window. Pure; any thread.
inline bool has_header_bar(const WindowSpec& window) {
  return window.decorations && window.title_bar_style != TitleBarStyle::visible;
}

}  // namespace tarn
