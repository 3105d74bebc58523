// The backend's side of the seam's calls about windows: each one goes to its window
// (GtkWebWindow), found by label. The application's menu bar goes to every window; shortcuts and
// tray icons to their owners. What is about the screen rather than a window is answered here.

#include "platform/gtk/gtk_backend.hpp"

#include <gdk/gdkx.h>

#include <functional>

#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {
namespace {

// Calls `change` for every custom item `id` of the tree; whether there was one.
bool change_items(std::vector<MenuNode>& menu, const std::string& id,
                  const std::function<void(MenuNode&)>& change) {
  // Set by a match at this level or at any depth below. The walk does not stop at the first match,
  // so when two items share an id both are changed.
  bool found = false;
  for (auto& node : menu) {
    // Nodes of other kinds are never passed to `change`, even when their id matches, but their
    // children are still searched.
    const bool custom = node.kind == MenuNode::Kind::item || node.kind == MenuNode::Kind::check;
    if (custom && node.id == id) {
      change(node);
      found = true;
    }
    // The recursive call stands left of `||` on purpose: with `found` first, a match already made
    // would short-circuit it, and items with the same id further down would keep their old state.
    found = change_items(node.children, id, change) || found;
  }
  return found;
}

}  // namespace

Error window_not_found(const std::string& label) {
  return Error{"window not found: " + label};
}

Result<void> GtkBackend::create_window(const WindowSpec& settings, const std::string& url,
                                       const Image& icon) {
  // The label is the key by which later calls find a window, so a duplicate is refused before
  // anything is built, and the existing window is left as it was.
  if (shared_.find(settings.label)) return Error{"a window labelled " + settings.label + " exists"};
  // The window is handed to the shared state first and opened through the reference that gives
  // back, so ownership is settled before loading begins.
  shared_.add(std::make_unique<GtkWebWindow>(shared_, settings, icon, nullptr)).open(settings, url);
  return {};
}

// The pattern for the calls below: the window is looked up afresh each time and the pointer is not
// kept, so a label whose window has gone gives an error instead of a stale pointer.
Result<void> GtkBackend::window_op(const std::string& label, WindowOp op) {
  if (GtkWebWindow* window = shared_.find(label)) return window->apply(op);
  return window_not_found(label);
}

Result<bool> GtkBackend::window_query(const std::string& label, WindowQuery query) {
  if (GtkWebWindow* window = shared_.find(label)) return window->query(query);
  return window_not_found(label);
}

Result<WindowProperties> GtkBackend::window_properties(const std::string& label) {
  if (GtkWebWindow* window = shared_.find(label)) return window->properties();
  return window_not_found(label);
}

Result<WindowPlacement> GtkBackend::window_placement(const std::string& label) {
  if (GtkWebWindow* window = shared_.find(label)) return window->placement();
  return window_not_found(label);
}

Result<void> GtkBackend::change_placement(const std::string& label, const PlacementChange& change) {
  if (GtkWebWindow* window = shared_.find(label)) return window->change_placement(change);
  return window_not_found(label);
}

Result<void> GtkBackend::toggle_devtools(const std::string& label) {
  if (GtkWebWindow* window = shared_.find(label)) return window->toggle_devtools();
  return window_not_found(label);
}

// There is no result to report through, so a script for an unknown label is dropped silently.
void GtkBackend::evaluate_script(const std::string& label, std::string script) {
  if (GtkWebWindow* window = shared_.find(label)) window->evaluate_script(std::move(script));
}

void GtkBackend::deliver_event(const std::string& label, std::string_view event,
                               const Json& payload) {
  if (GtkWebWindow* window = shared_.find(label)) window->deliver_event(event, payload);
}

// A window that is gone lets go.
void GtkBackend::ask_page_to_leave(const std::string& label, std::function<void(bool)> answer) {
  // Returning here keeps the line below from calling `answer` after it has been moved from.
  // Without a window, `answer` runs before this function returns.
  if (GtkWebWindow* window = shared_.find(label)) return window->ask_to_leave(std::move(answer));
  answer(true);
}

Result<void> GtkBackend::popup_page_menu(const std::string& label,
                                         const std::vector<MenuNode>& menu,
                                         std::optional<Point> at) {
  if (GtkWebWindow* window = shared_.find(label)) return window->popup_page_menu(menu, at);
  return window_not_found(label);
}

Result<void> GtkBackend::set_page_menu_bar(const std::string& label,
                                           const std::optional<PageMenuBar>& bar) {
  if (GtkWebWindow* window = shared_.find(label)) return window->set_page_menu_bar(bar);
  return window_not_found(label);
}

Result<void> GtkBackend::load_page(const std::string& label, const std::string& url) {
  if (GtkWebWindow* window = shared_.find(label)) return window->load_page(url);
  return window_not_found(label);
}

Result<void> GtkBackend::show_offline_page(const std::string& label, const OfflinePage& page) {
  if (GtkWebWindow* window = shared_.find(label)) return window->show_offline_page(page);
  return window_not_found(label);
}

Result<void> GtkBackend::end_web_process(const std::string& label) {
  if (GtkWebWindow* window = shared_.find(label)) return window->end_web_process();
  return window_not_found(label);
}

// True means only that a window took the ping, not that its page replied. On false, `answered` is
// destroyed without being called.
bool GtkBackend::ping_page(const std::string& label, std::function<void()> answered) {
  GtkWebWindow* window = shared_.find(label);
  if (window) window->ping(std::move(answered));
  return window != nullptr;
}

Result<void> GtkBackend::install_app_menu(const std::vector<MenuNode>& menu) {
  // Tests whether a menu was ever set, not whether it has entries: installing an empty one also
  // uses up the single installation.
  if (shared_.app_menu) return Error{"the application menu is already installed"};
  // Stored before the loop because `add_menu_bar` is passed no tree.
  shared_.app_menu = menu;
  for (auto& [label, window] : shared_.windows) window->add_menu_bar();
  return {};
}

// The installed tree keeps the flag for menu bars still to come; the windows' items show it.
Result<void> GtkBackend::set_menu_item_enabled(const std::string& item_id, bool enabled) {
  // The order matters: the optional is dereferenced only once it is known to hold a menu.
  // `change_items` both updates the stored tree and tells whether the id exists, so an unknown id
  // returns before any window is touched.
  if (!shared_.app_menu ||
      !change_items(*shared_.app_menu, item_id, [&](MenuNode& node) { node.enabled = enabled; })) {
    return Error{"no menu item " + item_id};
  }
  for (auto& [label, window] : shared_.windows) window->set_menu_item_enabled(item_id, enabled);
  return {};
}

std::vector<Monitor> GtkBackend::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  // Without a default display the loop never runs and the list is empty.
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // May be null; the entry is then named by its index, such as "monitor 0".
    const char* model = gdk_monitor_get_model(monitor);
    // GDK gives both rectangles in application pixels: the work area stays in them, the units
    // windows are placed in.
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    // Position and size are multiplied by the scale, the work area is not. At scale 2, a monitor
    // at x 1280 measuring 1280 by 720 is reported at x 2560 with 2560 by 1440, while a work area
    // 1280 wide stays 1280.
    out.push_back(Monitor{model ? model : "monitor " + std::to_string(i),
                          {area.x * scale, area.y * scale},
                          {area.width * scale, area.height * scale},
                          static_cast<double>(scale),
                          {{work.x, work.y}, {work.width, work.height}}});
  }
  return out;
}

bool GtkBackend::positions_windows() const {
  return display_positions_windows();
}

Result<Point> GtkBackend::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer =
      display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
  // Covers both a missing display and a seat that has no pointer.
  if (!pointer) return Error{"no pointer device"};
  int x = 0, y = 0;
  // The coordinates are passed on as GDK gives them, without the scale factor that `monitors()`
  // applies to monitor positions.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return Point{x, y};
}

Result<void> GtkBackend::register_shortcut(int shortcut_id, const Shortcut& shortcut) {
  return shortcuts_.add(shortcut_id, shortcut);
}

Result<void> GtkBackend::set_tray(const TraySettings& tray) {
  // The bus is asked for at each call rather than remembered here.
  return tray_.set(tray, shared_.bus());
}

Result<void> GtkBackend::set_page_tray(std::uint64_t rid, const std::string& label,
                                       const std::optional<PageTraySettings>& tray) {
  return tray_.set_page(rid, label, tray, shared_.bus());
}

}  // namespace tarn::gtk
