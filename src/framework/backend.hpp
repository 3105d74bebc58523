#pragma once
// The seam between the framework and a window system. A backend owns the event loop, the native
// windows and their web views; it knows nothing of menus' meaning, deep links or permissions.
// Unless a function says otherwise it is called on the main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/shell_config.hpp"
#include "framework/menu.hpp"
#include "framework/page_call.hpp"
#include "framework/result.hpp"
#include "framework/window_event.hpp"

namespace tarn {

enum class WindowOp { show, hide, set_focus, request_close, minimize, maximize, unmaximize,
                      start_dragging };
enum class WindowQuery { is_maximized, is_visible };


struct Point {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};

struct Monitor {
  std::string name;
  Point position;  // physical pixels
  Size size;
  double scale_factor = 1;
};

// What the page may ask about a window; sizes and positions in physical pixels.
struct WindowProperties {
  std::string title;
  Point inner_position, outer_position;
  Size inner_size, outer_size;
  double scale_factor = 1;
  bool always_on_top = false, closable = true, decorated = true, enabled = true, focused = false,
       fullscreen = false, maximizable = true, maximized = false, minimizable = true,
       minimized = false, resizable = true, visible = false;
  std::string theme = "light";  // "light" or "dark"
  int monitor = -1;             // index into monitors(), -1 when off every monitor
};

// A decoded image: RGBA rows from the top.
struct Image {
  Size size;
  std::vector<std::uint8_t> rgba;
};

// What the backend calls into, always on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual void loop_ready() = 0;
  virtual void window_event(const std::string& label, WindowEvent& event) = 0;
  virtual void page_call(PageCall call) = 0;
  virtual void shortcut_event(int shortcut_id, ShortcutState state) = 0;
  // A custom menu item was activated (clicked or its accelerator pressed).
  virtual void menu_event(const std::string& item_id) = 0;
  // The page asked for a new window (a link with target _blank, window.open); none is opened.
  virtual void new_window_requested(const std::string& label, const std::string& document_url,
                                    const std::string& url) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Connects to the window system; fails when there is none (no display).
  virtual Result<void> init(const ShellConfig& config) = 0;
  // Runs the event loop on the calling thread until quit; calls host.loop_ready() once first.
  virtual void run(BackendHost& host) = 0;
  // Any thread. Ends the loop.
  virtual void quit() = 0;
  // Any thread. Queues a task for the main thread; false when the loop is gone.
  virtual bool post(std::function<void()> task) = 0;
  // Any thread.
  virtual bool is_main_thread() const = 0;

  virtual Result<void> create_window(const WindowSpec& spec, const std::string& url,
                                     const Icon& icon) = 0;
  virtual Result<void> window_op(const std::string& label, WindowOp op) = 0;
  virtual Result<bool> window_query(const std::string& label, WindowQuery query) = 0;
  virtual Result<WindowProperties> window_properties(const std::string& label) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual Result<Point> cursor_position() = 0;
  virtual Result<void> toggle_devtools(const std::string& label) = 0;
  // Decodes PNG, JPEG and the other formats the platform knows.
  virtual Result<Image> decode_image(const std::vector<std::uint8_t>& bytes) = 0;

  // Runs a script in the window's page without waiting for it; queued until the page can take it.
  virtual void evaluate_script(const std::string& label, std::string script) = 0;

  // Opens a URL with the user's default application for it.
  virtual Result<void> open_external(const std::string& url) = 0;

  // Installs the application's menu bar: on Linux, in every decorated window, now and later.
  virtual Result<void> install_app_menu(const Menu& menu) = 0;
  // Sets the enabled flag of an installed custom item.
  virtual Result<void> set_menu_item_enabled(const std::string& item_id, bool enabled) = 0;

  // Grabs a system-wide shortcut; presses and releases come back as shortcut_event(id, ...).
  virtual Result<void> register_shortcut(int shortcut_id, const Shortcut& shortcut) = 0;
};

// The backend of this platform (defined by the platform folder that is linked in).
std::unique_ptr<Backend> make_platform_backend();

}  // namespace tarn
