// The window itself: one GtkWindow per window of the shell, its web view below an optional menu
// bar; what the framework asks of it, and what it reports.

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>

#include "platform/gtk/gtk_icons.hpp"
#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {
namespace {

void apply_size_limits(GtkWindow* window, const WindowSpec& settings) {
  GdkGeometry geometry{};
  int hints = 0;
  if (settings.min_width || settings.min_height) {
    geometry.min_width = static_cast<int>(settings.min_width.value_or(0));
    geometry.min_height = static_cast<int>(settings.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width || settings.max_height) {
    geometry.max_width = static_cast<int>(settings.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(settings.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) {
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
}

// The colour shown behind the page until it paints, also where the web view has not drawn yet.
void paint_background(GtkWidget* widget, const Rgba& color) {
  auto css = adopt(gtk_css_provider_new());
  // GDK writes the colour the locale-independent way CSS reads it.
  const GdkRGBA rgba = gdk_rgba_of(color);
  GCharPtr text(gdk_rgba_to_string(&rgba));
  const std::string rule = std::string("box { background-color: ") + text.get() + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_icon(GtkWindow* window, const Image& icon) {
  if (auto pixbuf = icon_pixbuf(icon)) gtk_window_set_icon(window, pixbuf.get());
}

void present(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
    // A real timestamp keeps the window manager's focus-stealing prevention from refusing us.
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gdk_window));
  } else {
    gtk_window_present(window);
  }
}

// A key pressed while the page has the focus goes to the page first, as in a browser, and the
// menus' accelerators (the standard editing keys, Quit, zoom, the page's own menu bar) act only
// on a key the page leaves alone. GtkWindow would try its accelerators first, so the page never
// saw Ctrl+Z or Ctrl+V as a key press and the engine's editing command ran instead of the page's
// own undo. The engine takes every key it is given and answers later: a key the page did not
// handle (no preventDefault, no editing command of the engine's) comes back through the loop as
// a new press, which the view then lets through and this handler gives to the accelerators. So
// each accelerator acts at most once per press, and only for a key the page left alone.
//
// Alt with a key that moves (the arrows, Home, End, the page keys) is the exception: the engine
// takes such a key for scrolling when the page leaves it alone, so it would never come back, and
// the browser's Back, Forward and Home (Alt+Left, Alt+Right, Alt+Home) must still work. Those
// keys reach the accelerators first, as before.
bool engine_scrolls_on(const GdkEventKey& event) {
  if (!(event.state & GDK_MOD1_MASK)) return false;
  switch (gdk_keyval_to_lower(event.keyval)) {
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_Up:
    case GDK_KEY_Down:
    case GDK_KEY_Home:
    case GDK_KEY_End:
    case GDK_KEY_Page_Up:
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
    case GDK_KEY_KP_Up:
    case GDK_KEY_KP_Down:
    case GDK_KEY_KP_Home:
    case GDK_KEY_KP_End:
    case GDK_KEY_KP_Page_Up:
    case GDK_KEY_KP_Page_Down:
      return true;
    default:
      return false;
  }
}

Result<void> start_dragging(GtkWindow* window) {
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) return Error{"the window is not visible"};
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return Error{"no pointer device"};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  return {};
}

}  // namespace

// Main thread: the default display is opened by init() and never replaced.
bool display_positions_windows() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

// The window the settings describe, in the application, its handlers connected; the menu bar of
// the application's when it has one installed and the window is decorated.
GtkWebWindow::GtkWebWindow(GtkShared& shared, const WindowSpec& settings, const Image& icon,
                           WebKitWebView* opener)
    : shared_(shared),
      label_(settings.label),
      window_(GTK_WINDOW(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      opened_by_page_(opener != nullptr) {
  GtkWindow* window = window_;
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_role(window, settings.label.c_str());
  // A hidden title leaves the window nameless to screen readers: they read the title, and
  // automation finds the window by its label.
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(window));
  atk_object_set_name(accessible,
                      settings.title.empty() ? settings.label.c_str() : settings.title.c_str());
  atk_object_set_accessible_id(accessible, settings.label.c_str());
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, settings.skip_taskbar);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_accept_focus(window, settings.focusable);
  gtk_window_set_focus_on_map(window, settings.focus);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_default_size(window, static_cast<int>(settings.width),
                              static_cast<int>(settings.height));
  if (!settings.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(window), static_cast<int>(settings.width),
                                static_cast<int>(settings.height));
  }
  gtk_window_set_resizable(window, settings.resizable);
  apply_size_limits(window, settings);
  // Centring is a request: GTK carries it out under X11; under Wayland the compositor places
  // the window as it places every other, and a position of the application's own would be
  // ignored, so none is set.
  if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (settings.x && settings.y && display_positions_windows()) {
    gtk_window_move(window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  }
  set_icon(window, icon);

  if (has_header_bar(settings)) {
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    if (settings.hidden_title) {
      gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), gtk_label_new(""));
    }
    gtk_widget_show_all(header);
    gtk_window_set_titlebar(window, header);
  }

  decorated_ = settings.decorations;
  content_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  view_ = make_web_view(settings, opener);
  gtk_box_pack_end(content_, GTK_WIDGET(view_), TRUE, TRUE, 0);
  if (settings.background_color) {
    paint_background(GTK_WIDGET(content_), *settings.background_color);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(content_));
  gtk_widget_show_all(GTK_WIDGET(content_));
  add_menu_bar();

  if (shared_.application) gtk_application_add_window(shared_.application.get(), window);
  watch_window();
  if (opened_by_page_) watch_as_page_opened();
}

GtkWebWindow::~GtkWebWindow() {
  signals_.disconnect_all();  // nothing of the window is reached while it goes
  if (!gtk_widget_in_destruction(GTK_WIDGET(window_))) gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void GtkWebWindow::open(const WindowSpec& settings, const std::string& url) {
  load_by_the_shell(url);
  if (settings.maximized) gtk_window_maximize(window_);
  if (settings.fullscreen) gtk_window_fullscreen(window_);
  // A hidden window still gets its native window, so the desktop sees it exist unmapped.
  gtk_widget_realize(GTK_WIDGET(window_));
  if (settings.visible) gtk_widget_show(GTK_WIDGET(window_));
}

Result<void> GtkWebWindow::apply(WindowOp op) {
  GtkWindow* window = window_;
  switch (op) {
    case WindowOp::show:
      gtk_widget_show(GTK_WIDGET(window));
      break;
    case WindowOp::hide:
      gtk_widget_hide(GTK_WIDGET(window));
      break;
    case WindowOp::set_focus:
      present(window);
      break;
    case WindowOp::request_close:
      gtk_window_close(window);
      break;
    case WindowOp::minimize:
      gtk_window_iconify(window);
      break;
    case WindowOp::maximize:
      gtk_window_maximize(window);
      break;
    case WindowOp::unmaximize:
      gtk_window_unmaximize(window);
      break;
    case WindowOp::start_dragging:
      return start_dragging(window);
  }
  return {};
}

bool GtkWebWindow::query(WindowQuery query) const {
  switch (query) {
    case WindowQuery::is_maximized:
      return gtk_window_is_maximized(window_);
    case WindowQuery::is_visible:
      return gtk_widget_get_visible(GTK_WIDGET(window_));
  }
  return false;
}

WindowProperties GtkWebWindow::properties() const {
  GtkWindow* window = window_;
  GtkWidget* widget = GTK_WIDGET(window);
  WindowProperties p;
  p.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
  const int scale = gtk_widget_get_scale_factor(widget);
  p.scale_factor = scale;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  p.inner_size = {width * scale, height * scale};
  p.outer_size = p.inner_size;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
  if (gdk_window) {
    int x = 0, y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    p.inner_position = {x * scale, y * scale};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    p.outer_position = {frame.x * scale, frame.y * scale};
    p.outer_size = {frame.width * scale, frame.height * scale};
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      if (gdk_display_get_monitor(display, i) == monitor) p.monitor = i;
    }
  }
  p.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
  p.closable = gtk_window_get_deletable(window);
  p.decorated = gtk_window_get_decorated(window);
  p.enabled = gtk_widget_get_sensitive(widget);
  p.focused = gtk_window_is_active(window);
  p.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
  p.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
  p.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
  p.resizable = gtk_window_get_resizable(window);
  p.maximizable = p.resizable;
  p.visible = gtk_widget_get_visible(widget);
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  p.theme = dark ? "dark" : "light";
  return p;
}

void GtkWebWindow::report(WindowEvent::Kind kind) {
  if (!shared_.host) return;
  WindowEvent event{kind};
  shared_.host->window_event(label_, event);
}

// The window outlives every handler connected here: its scope disconnects them when it goes.
void GtkWebWindow::watch_window() {
  signals_.connect(window_, "delete-event", this, &GtkWebWindow::on_delete);
  signals_.connect(window_, "key-press-event", this, &GtkWebWindow::on_key_press);
  signals_.connect(window_, "destroy", this, &GtkWebWindow::on_destroy);
  signals_.connect(window_, "focus-in-event", [this](GtkWidget*, GdkEvent*) {
    report(WindowEvent::Kind::focused);
    return FALSE;
  });
  signals_.connect(window_, "focus-out-event", [this](GtkWidget*, GdkEvent*) {
    report(WindowEvent::Kind::unfocused);
    return FALSE;
  });
  signals_.connect(window_, "configure-event", this, &GtkWebWindow::on_configure);
  // Maximizing and full screen change what the window's size means; listeners hear it as a
  // resize.
  signals_.connect(window_, "window-state-event", [this](GtkWidget*, GdkEventWindowState* event) {
    constexpr auto kSized = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    if (event->changed_mask & kSized) report(WindowEvent::Kind::resized);
    return FALSE;
  });
  signals_.connect(window_, "hide", [this](GtkWidget*) { report(WindowEvent::Kind::hidden); });
}

gboolean GtkWebWindow::on_key_press(GtkWidget*, GdkEventKey* event) {
  GtkWidget* focus = gtk_window_get_focus(window_);
  GtkWidget* view = GTK_WIDGET(view_);
  if (!focus || (focus != view && !gtk_widget_is_ancestor(focus, view))) return FALSE;
  if (engine_scrolls_on(*event)) return FALSE;
  if (gtk_window_propagate_key_event(window_, event)) return TRUE;
  if (gtk_window_activate_key(window_, event)) return TRUE;
  // What GtkWindow would do last: its key bindings (focus moves and the like).
  gtk_bindings_activate_event(G_OBJECT(window_), event);
  return TRUE;
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*) {
  if (opened_by_page_) {
    webkit_web_view_try_close(view_);  // "close" takes the window once the page lets go
    return TRUE;
  }
  if (!shared_.host) return FALSE;
  WindowEvent event{WindowEvent::Kind::close_requested};
  const std::string label = label_;
  shared_.host->window_event(label, event);
  return event.close_prevented ? TRUE : FALSE;
}

// Drops the window, and with it the handlers of the window and its view: what the window's
// children do while they go is no longer the application's business.
void GtkWebWindow::on_destroy(GtkWidget*) {
  GtkShared& shared = shared_;
  const std::string label = label_;
  auto choosers = std::move(file_choosers_);
  shared.drop(label);  // `this` is gone from here on
  cancel_file_choosers(std::move(choosers));
  if (shared.host) {
    WindowEvent event{WindowEvent::Kind::destroyed};
    shared.host->window_event(label, event);
  }
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure* event) {
  if (!shared_.host) return FALSE;
  const GdkRectangle was = configured_;
  configured_ = {event->x, event->y, event->width, event->height};
  GtkShared& shared = shared_;
  const std::string label = label_;
  if (was.width != event->width || was.height != event->height) {
    report(WindowEvent::Kind::resized);
  }
  if ((was.x != event->x || was.y != event->y) && shared.find(label)) {
    WindowEvent moved{WindowEvent::Kind::moved};
    shared.host->window_event(label, moved);
  }
  return FALSE;
}

WindowPlacement GtkWebWindow::placement() const {
  GtkWindow* window = window_;
  WindowPlacement p;
  // What a window created with this default size and moved to this position comes back as.
  // gtk_window_get_size pairs with the default size; the position is where gtk_window_move puts
  // it: the top-left corner of the window manager's frame, or of the window itself when it draws
  // its own decorations (gtk_window_get_position leaves their invisible resize border out).
  gtk_window_get_size(window, &p.size.width, &p.size.height);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    gdk_window_get_root_origin(gdk_window, &p.position.x, &p.position.y);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    p.frame_size = {frame.width, frame.height};
  } else {
    gtk_window_get_position(window, &p.position.x, &p.position.y);
  }
  const GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
  p.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
  p.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
  p.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
  p.decorated = gtk_window_get_decorated(window);
  p.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  return p;
}

Result<void> GtkWebWindow::change_placement(const PlacementChange& change) {
  GtkWindow* window = window_;
  if (change.decorated) gtk_window_set_decorated(window, *change.decorated);
  if (change.size) gtk_window_resize(window, change.size->width, change.size->height);
  if (change.position && display_positions_windows()) {
    // The position is the frame's corner, as window_placement reads it. On screen,
    // gtk_window_move takes that of what shows inside a client-side border instead: it is
    // moved by the border, or the window lands that far above and left of the position.
    Point border;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      Point frame, moved;
      gdk_window_get_root_origin(gdk_window, &frame.x, &frame.y);
      gtk_window_get_position(window, &moved.x, &moved.y);
      border = {std::max(0, moved.x - frame.x), std::max(0, moved.y - frame.y)};
    }
    gtk_window_move(window, change.position->x + border.x, change.position->y + border.y);
  }
  if (change.maximized) {
    *change.maximized ? gtk_window_maximize(window) : gtk_window_unmaximize(window);
  }
  if (change.fullscreen) {
    *change.fullscreen ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window);
  }
  if (change.visible) {
    *change.visible ? gtk_widget_show(GTK_WIDGET(window)) : gtk_widget_hide(GTK_WIDGET(window));
  }
  return {};
}

}  // namespace tarn::gtk
