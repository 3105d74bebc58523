// The GTK 3 / WebKitGTK backend: one GtkWindow with a WebKitWebView per window of the set, the
// page bridge over WebKit's script messages with reply, and system-wide shortcuts as X11 grabs.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/backend.hpp"
#include "framework/json.hpp"
#include "platform/gtk/bridge_script.hpp"

namespace tarn {
namespace {

// Scripts waiting for a page that cannot take them yet; the oldest go first when it overflows.
constexpr std::size_t kMaxQueuedScripts = 512;

std::string random_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    else if (errno != EINTR) break;
  }
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

struct NativeWindow {
  std::string label;
  GtkWindow* window = nullptr;
  GtkBox* content = nullptr;  // the menu bar, when the window has one, above the web view
  WebKitWebView* view = nullptr;
  bool decorated = false;
  bool has_menu_bar = false;
  std::string token;
  bool page_ready = false;
  std::deque<std::string> queued_scripts;
};

struct GrabbedShortcut {
  int id;
  KeyCode keycode;
  unsigned modifiers;  // X11 modifier mask
};

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    std::lock_guard lock(post_mutex_);
    closed_ = true;
    posted_.clear();
  }

  Result<void> init(const ShellConfig& config) override {
    main_thread_ = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      return Error{std::string("cannot open display") +
                   (display && *display ? std::string(" ") + display : std::string(": DISPLAY is not set"))};
    }
    g_set_application_name(config.product_name.c_str());
    content_security_policy_ = config.security.content_security_policy;
    devtools_by_default_ = config.devtools_by_default;
    return {};
  }

  void run(BackendHost& host) override {
    host_ = &host;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<GtkBackend*>(self)->host_->loop_ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(post_mutex_);
      closed_ = true;
      dropped.swap(posted_);
    }
  }

  void quit() override {
    g_main_context_invoke(
        nullptr, [](gpointer) -> gboolean {
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }

  bool post(std::function<void()> task) override {
    bool wake = false;
    {
      std::lock_guard lock(post_mutex_);
      if (closed_) return false;
      wake = posted_.empty();
      posted_.push_back(std::move(task));
    }
    if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain_posted, this, nullptr);
    return true;
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  Result<void> create_window(const WindowSpec& spec, const std::string& url,
                             const Icon& icon) override {
    if (windows_.count(spec.label)) return Error{"a window labelled " + spec.label + " exists"};
    auto native = std::make_unique<NativeWindow>();
    native->label = spec.label;
    native->token = random_token();

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    native->window = window;
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_role(window, spec.label.c_str());
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_keep_below(window, spec.always_on_bottom);
    gtk_window_set_accept_focus(window, spec.focusable);
    gtk_window_set_focus_on_map(window, spec.focus);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_default_size(window, static_cast<int>(spec.width), static_cast<int>(spec.height));
    if (!spec.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(window), static_cast<int>(spec.width),
                                  static_cast<int>(spec.height));
    }
    gtk_window_set_resizable(window, spec.resizable);
    apply_size_limits(window, spec);
    if (spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (spec.x && spec.y) gtk_window_move(window, static_cast<int>(*spec.x), static_cast<int>(*spec.y));
    set_icon(window, icon);

    if (spec.decorations && spec.title_bar_style != TitleBarStyle::visible) {
      // A client-side header bar without title text over the content.
      GtkWidget* header = gtk_header_bar_new();
      gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
      if (spec.hidden_title) gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), gtk_label_new(""));
      gtk_widget_show_all(header);
      gtk_window_set_titlebar(window, header);
    }

    native->decorated = spec.decorations;
    native->content = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    native->view = make_web_view(*native, spec);
    gtk_box_pack_end(native->content, GTK_WIDGET(native->view), TRUE, TRUE, 0);
    if (spec.background_color) paint_background(GTK_WIDGET(native->content), *spec.background_color);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(native->content));
    gtk_widget_show_all(GTK_WIDGET(native->content));
    if (app_menu_ && native->decorated) add_menu_bar(*native);

    NativeWindow* raw = native.get();
    windows_.emplace(spec.label, std::move(native));
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), this);

    webkit_web_view_load_uri(raw->view, url.c_str());
    if (spec.maximized) gtk_window_maximize(window);
    // A hidden window still gets its native window, so the desktop sees it exist unmapped.
    gtk_widget_realize(GTK_WIDGET(window));
    if (spec.visible) gtk_widget_show(GTK_WIDGET(window));
    return {};
  }

  Result<void> window_op(const std::string& label, WindowOp op) override {
    NativeWindow* native = find(label);
    if (!native) return Error{"window not found: " + label};
    GtkWindow* window = native->window;
    switch (op) {
      case WindowOp::show: gtk_widget_show(GTK_WIDGET(window)); break;
      case WindowOp::hide: gtk_widget_hide(GTK_WIDGET(window)); break;
      case WindowOp::set_focus: present(window); break;
      case WindowOp::request_close: gtk_window_close(window); break;
      case WindowOp::minimize: gtk_window_iconify(window); break;
      case WindowOp::maximize: gtk_window_maximize(window); break;
      case WindowOp::unmaximize: gtk_window_unmaximize(window); break;
      case WindowOp::start_dragging: return start_dragging(window);
    }
    return {};
  }

  Result<bool> window_query(const std::string& label, WindowQuery query) override {
    NativeWindow* native = find(label);
    if (!native) return Error{"window not found: " + label};
    switch (query) {
      case WindowQuery::is_maximized: return static_cast<bool>(gtk_window_is_maximized(native->window));
      case WindowQuery::is_visible: return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(native->window)));
    }
    return Error{"unknown window query"};
  }

  void evaluate_script(const std::string& label, std::string script) override {
    NativeWindow* native = find(label);
    if (!native) return;
    if (!native->page_ready) {
      if (native->queued_scripts.size() >= kMaxQueuedScripts) native->queued_scripts.pop_front();
      native->queued_scripts.push_back(std::move(script));
      return;
    }
    run_script(native->view, script);
  }

  Result<WindowProperties> window_properties(const std::string& label) override {
    NativeWindow* native = find(label);
    if (!native) return Error{"window not found: " + label};
    GtkWindow* window = native->window;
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
      GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
      GdkDisplay* display = gdk_window_get_display(gdk_window);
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

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      const char* model = gdk_monitor_get_model(monitor);
      out.push_back(Monitor{model ? model : "monitor " + std::to_string(i),
                            {area.x * scale, area.y * scale},
                            {area.width * scale, area.height * scale}, static_cast<double>(scale)});
    }
    return out;
  }

  Result<Point> cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
    if (!pointer) return Error{"no pointer device"};
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Point{x, y};
  }

  Result<void> toggle_devtools(const std::string& label) override {
    NativeWindow* native = find(label);
    if (!native) return Error{"window not found: " + label};
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(native->view))) {
      return Error{"the web inspector is not enabled in this build"};
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(native->view);
    if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
    return {};
  }

  Result<Image> decode_image(const std::vector<std::uint8_t>& bytes) override {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                         gdk_pixbuf_loader_close(loader, &error);
    if (!written) {
      std::string message = error ? error->message : "unreadable image";
      g_clear_error(&error);
      gdk_pixbuf_loader_close(loader, nullptr);
      g_object_unref(loader);
      return Error{message};
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    Image image{{gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba)}, {}};
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_get_pixels(rgba);
    for (int y = 0; y < image.size.height; ++y) {
      image.rgba.insert(image.rgba.end(), pixels + y * stride, pixels + y * stride + image.size.width * 4);
    }
    g_object_unref(rgba);
    g_object_unref(loader);
    return image;
  }

  Result<void> open_external(const std::string& url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string message = error ? error->message : "no application for " + url;
      g_clear_error(&error);
      return Error{message};
    }
    return {};
  }

  Result<void> install_app_menu(const Menu& menu) override {
    if (app_menu_) return Error{"the application menu is already installed"};
    app_menu_ = menu;
    record_enabled(menu);
    for (auto& [label, native] : windows_) {
      if (native->decorated) add_menu_bar(*native);
    }
    return {};
  }

  Result<void> set_menu_item_enabled(const std::string& item_id, bool enabled) override {
    const auto found = item_enabled_.find(item_id);
    if (found == item_enabled_.end()) return Error{"no menu item " + item_id};
    found->second = enabled;
    auto [first, last] = menu_widgets_.equal_range(item_id);
    for (auto it = first; it != last; ++it) gtk_widget_set_sensitive(it->second, enabled);
    return {};
  }

  Result<void> register_shortcut(int shortcut_id, const Shortcut& shortcut) override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
      return Error{"system-wide shortcuts need an X11 display"};
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const KeySym keysym = XStringToKeysym(key_name(shortcut.key).c_str());
    if (keysym == NoSymbol) return Error{"unknown key: " + shortcut.key};
    const KeyCode keycode = XKeysymToKeycode(xdisplay, keysym);
    if (keycode == 0) return Error{"the keyboard has no key " + shortcut.key};
    unsigned mask = 0;
    if (shortcut.modifiers & static_cast<unsigned>(Modifier::shift)) mask |= ShiftMask;
    if (shortcut.modifiers & static_cast<unsigned>(Modifier::control)) mask |= ControlMask;
    if (shortcut.modifiers & static_cast<unsigned>(Modifier::alt)) mask |= Mod1Mask;
    if (shortcut.modifiers & static_cast<unsigned>(Modifier::super)) mask |= Mod4Mask;

    const ::Window root = DefaultRootWindow(xdisplay);
    gdk_x11_display_error_trap_push(display);
    for (unsigned locks : kLockVariants) {
      XGrabKey(xdisplay, keycode, mask | locks, root, False, GrabModeAsync, GrabModeAsync);
    }
    if (gdk_x11_display_error_trap_pop(display) != 0) {
      gdk_x11_display_error_trap_push(display);
      for (unsigned locks : kLockVariants) XUngrabKey(xdisplay, keycode, mask | locks, root);
      gdk_x11_display_error_trap_pop_ignored(display);
      return Error{"the shortcut is taken by another application"};
    }
    if (shortcuts_.empty()) {
      gdk_window_add_filter(gdk_get_default_root_window(), &GtkBackend::filter_root_event, this);
    }
    shortcuts_.push_back(GrabbedShortcut{shortcut_id, keycode, mask});
    return {};
  }

 private:
  // Caps Lock and Num Lock must not stop a shortcut from working.
  static constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

  static std::string key_name(const std::string& key) {
    // X11 names letters in lower case; the rest ("Left", "F11", "comma") as written.
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
    return key;
  }

  NativeWindow* find(const std::string& label) {
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }

  NativeWindow* find(GtkWindow* window) {
    for (auto& [label, native] : windows_) {
      if (native->window == window) return native.get();
    }
    return nullptr;
  }

  static void apply_size_limits(GtkWindow* window, const WindowSpec& spec) {
    GdkGeometry geometry{};
    int hints = 0;
    if (spec.min_width || spec.min_height) {
      geometry.min_width = static_cast<int>(spec.min_width.value_or(0));
      geometry.min_height = static_cast<int>(spec.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_width || spec.max_height) {
      geometry.max_width = static_cast<int>(spec.max_width.value_or(G_MAXSHORT));
      geometry.max_height = static_cast<int>(spec.max_height.value_or(G_MAXSHORT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }

  // The colour shown behind the page until it paints, also where the web view has not drawn yet.
  static void paint_background(GtkWidget* widget, const Rgba& color) {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "box { background-color: rgba(" + std::to_string(color.red) + "," +
                             std::to_string(color.green) + "," + std::to_string(color.blue) + "," +
                             std::to_string(color.alpha / 255.0) + "); }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  static void set_icon(GtkWindow* window, const Icon& icon) {
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                  static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height),
                                                  static_cast<int>(icon.width * 4));
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  WebKitWebView* make_web_view(NativeWindow& native, const WindowSpec& spec) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, gtk::kCallHandler,
                                                                           nullptr);
    webkit_user_content_manager_register_script_message_handler(content, gtk::kReadyHandler);
    g_signal_connect(content, "script-message-with-reply-received::tarn",
                     G_CALLBACK(&GtkBackend::on_call), this);
    g_signal_connect(content, "script-message-received::tarnReady", G_CALLBACK(&GtkBackend::on_ready),
                     this);
    const std::string source = gtk::bridge_script(native.token);
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The policy is enforced on every document the view shows, as if each had sent it.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "default-content-security-policy",
        content_security_policy_.empty() ? nullptr : content_security_policy_.c_str(), nullptr));
    g_object_unref(content);  // the view holds it
    g_object_set_data(G_OBJECT(content), "tarn-label", const_cast<char*>(native.label.c_str()));

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, !spec.javascript_disabled);
    if (spec.user_agent) webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
    webkit_settings_set_enable_developer_extras(settings, spec.devtools.value_or(devtools_by_default_));
    if (spec.background_color) {
      const GdkRGBA color{spec.background_color->red / 255.0, spec.background_color->green / 255.0,
                          spec.background_color->blue / 255.0, spec.background_color->alpha / 255.0};
      webkit_web_view_set_background_color(view, &color);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&GtkBackend::on_create), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(&GtkBackend::on_permission_request), this);
    // A certificate that does not verify fails the load; there is no way to click through.
    webkit_website_data_manager_set_tls_errors_policy(
        webkit_web_view_get_website_data_manager(view), WEBKIT_TLS_ERRORS_POLICY_FAIL);
    return view;
  }

  NativeWindow* find_by_content(WebKitUserContentManager* content) {
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(content), "tarn-label"));
    return label ? find(label) : nullptr;
  }

  NativeWindow* find_by_view(WebKitWebView* view) {
    for (auto& [label, native] : windows_) {
      if (native->view == view) return native.get();
    }
    return nullptr;
  }

  static void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static void present(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
      // A real timestamp keeps the window manager's focus-stealing prevention from refusing us.
      gtk_window_present_with_time(window, gdk_x11_get_server_time(gdk_window));
    } else {
      gtk_window_present(window);
    }
  }

  static Result<void> start_dragging(GtkWindow* window) {
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) return Error{"the window is not visible"};
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return Error{"no pointer device"};
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    return {};
  }


  // ---- The menu bar ----

  void record_enabled(const Menu& menu) {
    std::function<void(const std::vector<MenuEntry>&)> walk = [&](const auto& entries) {
      for (const auto& entry : entries) {
        if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
          item_enabled_[(*item)->id()] = (*item)->is_enabled();
        } else if (const auto* submenu = std::get_if<Submenu>(&entry)) {
          walk(submenu->entries);
        }
      }
    };
    for (const auto& submenu : menu.submenus) walk(submenu.entries);
  }

  static guint keyval_for(const std::string& key) {
    static const std::map<std::string, guint> kPunctuation = {
        {",", GDK_KEY_comma}, {"=", GDK_KEY_equal}, {"-", GDK_KEY_minus}, {".", GDK_KEY_period}};
    if (const auto found = kPunctuation.find(key); found != kPunctuation.end()) return found->second;
    if (key.size() == 1) return gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(key[0])));
    return gdk_keyval_from_name(key.c_str());
  }

  static GdkModifierType modifiers_for(unsigned modifiers) {
    unsigned mask = 0;
    if (modifiers & static_cast<unsigned>(Modifier::shift)) mask |= GDK_SHIFT_MASK;
    if (modifiers & static_cast<unsigned>(Modifier::control)) mask |= GDK_CONTROL_MASK;
    if (modifiers & static_cast<unsigned>(Modifier::alt)) mask |= GDK_MOD1_MASK;
    if (modifiers & static_cast<unsigned>(Modifier::super)) mask |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(mask);
  }

  // The usual Linux shortcut of a standard item, if it has one.
  static std::optional<Shortcut> standard_shortcut(StandardItemKind kind) {
    const unsigned ctrl = static_cast<unsigned>(Modifier::control);
    const unsigned shift = static_cast<unsigned>(Modifier::shift);
    switch (kind) {
      case StandardItemKind::undo: return Shortcut{ctrl, "Z"};
      case StandardItemKind::redo: return Shortcut{ctrl | shift, "Z"};
      case StandardItemKind::cut: return Shortcut{ctrl, "X"};
      case StandardItemKind::copy: return Shortcut{ctrl, "C"};
      case StandardItemKind::paste: return Shortcut{ctrl, "V"};
      case StandardItemKind::select_all: return Shortcut{ctrl, "A"};
      case StandardItemKind::close_window: return Shortcut{ctrl, "W"};
      case StandardItemKind::quit: return Shortcut{ctrl, "Q"};
      case StandardItemKind::minimize: return Shortcut{ctrl, "M"};
      case StandardItemKind::hide: return Shortcut{ctrl, "H"};
      case StandardItemKind::toggle_full_screen: return Shortcut{0, "F11"};
      default: return std::nullopt;
    }
  }

  static void add_accelerator(GtkWidget* item, GtkAccelGroup* accel, const Shortcut& shortcut) {
    const guint keyval = keyval_for(shortcut.key);
    if (keyval == 0 || keyval == GDK_KEY_VoidSymbol) return;
    gtk_widget_add_accelerator(item, "activate", accel, keyval, modifiers_for(shortcut.modifiers),
                               GTK_ACCEL_VISIBLE);
  }

  struct StandardAction {
    GtkBackend* self;
    std::string window_label;
    StandardItemKind kind;
  };

  GtkWidget* make_menu(const std::vector<MenuEntry>& entries, GtkAccelGroup* accel,
                       const std::string& window_label) {
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    for (const auto& entry : entries) {
      GtkWidget* widget = nullptr;
      if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
        const std::string& id = (*item)->id();
        widget = gtk_menu_item_new_with_label((*item)->label().c_str());
        gtk_widget_set_sensitive(widget, item_enabled_[id]);
        if ((*item)->accelerator()) add_accelerator(widget, accel, *(*item)->accelerator());
        g_object_set_data_full(G_OBJECT(widget), "tarn-item", g_strdup(id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(&GtkBackend::on_menu_item), this);
        g_signal_connect(widget, "destroy", G_CALLBACK(&GtkBackend::on_menu_item_destroyed), this);
        menu_widgets_.emplace(id, widget);
      } else if (const auto* standard = std::get_if<StandardItem>(&entry)) {
        widget = gtk_menu_item_new_with_label(standard->label.c_str());
        if (auto shortcut = standard_shortcut(standard->kind)) add_accelerator(widget, accel, *shortcut);
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(&GtkBackend::on_standard_item),
            new StandardAction{this, window_label, standard->kind},
            [](gpointer data, GClosure*) { delete static_cast<StandardAction*>(data); },
            GConnectFlags(0));
      } else if (std::holds_alternative<Separator>(entry)) {
        widget = gtk_separator_menu_item_new();
      } else {
        const auto& submenu = std::get<Submenu>(entry);
        widget = gtk_menu_item_new_with_label(submenu.title.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), make_menu(submenu.entries, accel, window_label));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    return menu;
  }

  void add_menu_bar(NativeWindow& native) {
    if (native.has_menu_bar) return;
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(native.window, accel);
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : app_menu_->submenus) {
      GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), make_menu(submenu.entries, accel, native.label));
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    g_object_unref(accel);
    // The bar keeps the theme's own background over a window that has a page colour.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "menubar { background-color: @theme_bg_color; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_box_pack_start(native.content, bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(native.content, bar, 0);
    gtk_widget_show_all(bar);
    native.has_menu_bar = true;
  }

  static void on_menu_item(GtkMenuItem* widget, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "tarn-item"));
    if (id && self->host_) self->host_->menu_event(id);
  }

  static void on_menu_item_destroyed(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::erase_if(self->menu_widgets_, [widget](const auto& entry) { return entry.second == widget; });
  }

  static void on_standard_item(GtkMenuItem*, gpointer data) {
    const auto* action = static_cast<StandardAction*>(data);
    action->self->perform(action->kind, action->window_label);
  }

  // What the platform does for a standard item, in the window whose menu bar it belongs to.
  void perform(StandardItemKind kind, const std::string& label) {
    if (kind == StandardItemKind::quit) {
      gtk_main_quit();
      return;
    }
    if (kind == StandardItemKind::hide) {
      for (auto& [_, native] : windows_) gtk_widget_hide(GTK_WIDGET(native->window));
      return;
    }
    NativeWindow* native = find(label);
    if (!native) return;
    GtkWindow* window = native->window;
    auto edit = [&](const char* command) { webkit_web_view_execute_editing_command(native->view, command); };
    switch (kind) {
      case StandardItemKind::undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
      case StandardItemKind::redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
      case StandardItemKind::cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
      case StandardItemKind::copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
      case StandardItemKind::paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
      case StandardItemKind::select_all: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
      case StandardItemKind::close_window: gtk_window_close(window); break;
      case StandardItemKind::minimize: gtk_window_iconify(window); break;
      case StandardItemKind::zoom:
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
        break;
      case StandardItemKind::toggle_full_screen: {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        const bool full = gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full) gtk_window_unfullscreen(window);
        else gtk_window_fullscreen(window);
        break;
      }
      default: break;  // no counterpart here
    }
  }

  // ---- Signal handlers (main thread) ----

  static gboolean drain_posted(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(self->post_mutex_);
      tasks.swap(self->posted_);
    }
    for (auto& task : tasks) task();
    return G_SOURCE_REMOVE;
  }

  void send_window_event(const std::string& label, WindowEvent::Kind kind) {
    WindowEvent event{kind};
    host_->window_event(label, event);
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    NativeWindow* native = self->find(GTK_WINDOW(widget));
    if (!native || !self->host_) return FALSE;
    WindowEvent event{WindowEvent::Kind::close_requested};
    const std::string label = native->label;
    self->host_->window_event(label, event);
    return event.close_prevented ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    NativeWindow* native = self->find(GTK_WINDOW(widget));
    if (!native) return;
    const std::string label = native->label;
    auto owned = std::move(self->windows_[label]);
    self->windows_.erase(label);
    if (self->host_) self->send_window_event(label, WindowEvent::Kind::destroyed);
  }

  static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (NativeWindow* native = self->find(GTK_WINDOW(widget)); native && self->host_) {
      self->send_window_event(native->label, WindowEvent::Kind::focused);
    }
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (NativeWindow* native = self->find(GTK_WINDOW(widget)); native && self->host_) {
      self->send_window_event(native->label, WindowEvent::Kind::unfocused);
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (event != WEBKIT_LOAD_STARTED) return;
    // Until the new document has its bridge, scripts wait for it.
    if (NativeWindow* native = self->find_by_view(view)) native->page_ready = false;
  }

  // A link with target _blank or window.open: the page never gets a second web view; the
  // framework decides whether the URL opens in the user's browser.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* self = static_cast<GtkBackend*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NativeWindow* native = self->find_by_view(view);
    webkit_policy_decision_ignore(decision);
    const gchar* document = webkit_web_view_get_uri(view);
    if (native && uri && self->host_) {
      self->host_->new_window_requested(native->label, document ? document : "", uri);
    }
    return TRUE;
  }

  // window.open asks for a web view here without a new-window decision first; the page still
  // gets none, and the framework decides as for a link.
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NativeWindow* native = self->find_by_view(view);
    const gchar* document = webkit_web_view_get_uri(view);
    if (native && uri && self->host_) {
      self->host_->new_window_requested(native->label, document ? document : "", uri);
    }
    return nullptr;
  }

  // Geolocation, camera, microphone and the rest: the shell grants none of them.
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static void on_ready(WebKitUserContentManager* content, WebKitJavascriptResult* message,
                       gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    NativeWindow* native = self->find_by_content(content);
    if (!native) return;
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    if (!jsc_value_is_string(value)) return;
    char* token = jsc_value_to_string(value);
    const bool genuine = native->token == token;
    g_free(token);
    if (!genuine) return;
    native->page_ready = true;
    std::deque<std::string> queued;
    queued.swap(native->queued_scripts);
    for (const auto& script : queued) run_script(native->view, script);
  }

  // Keeps the reply alive until the answer is given on the main thread.
  struct PendingReply {
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(c) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { webkit_script_message_reply_unref(reply); }

    WebKitScriptMessageReply* reply;
    JSCContext* context;  // the backend's own, for building answers
  };

  static gboolean on_call(WebKitUserContentManager* content, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    NativeWindow* native = self->find_by_content(content);
    if (!native || !self->host_) return FALSE;
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    auto parsed = Json::parse(text);
    g_free(text);
    const Json* token = parsed ? parsed.value().find("token") : nullptr;
    const Json* command = parsed ? parsed.value().find("command") : nullptr;
    const Json* args = parsed ? parsed.value().find("args") : nullptr;
    if (!token || !token->is_string() || token->as_string() != native->token || !command ||
        !command->is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
      return TRUE;
    }

    auto pending = std::make_shared<PendingReply>(reply, self->answer_context());
    // The answer travels as JSON text, which the primitive parses: one encoding for every value,
    // whatever script context carries it.
    auto deliver = [pending](const Result<Json>& result) {
      if (result) {
        const std::string json = result.value().dump();
        JSCValue* answer = jsc_value_new_string(pending->context, json.c_str());
        webkit_script_message_reply_return_value(pending->reply, answer);
        g_object_unref(answer);
      } else {
        webkit_script_message_reply_return_error_message(pending->reply,
                                                         result.error().message.c_str());
      }
    };
    Responder responder([self, deliver](Result<Json> result) {
      if (self->is_main_thread()) {
        deliver(result);
      } else {
        self->post([deliver, result = std::move(result)] { deliver(result); });
      }
    });

    const gchar* uri = webkit_web_view_get_uri(native->view);
    PageCall call{command->as_string(), args ? *args : Json(Json::Object{}), native->label,
                  uri ? uri : "", std::move(responder)};
    self->host_->page_call(std::move(call));
    return TRUE;
  }

  static GdkFilterReturn filter_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    auto* event = static_cast<XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const unsigned state = event->xkey.state & ~(LockMask | Mod2Mask);
    for (const auto& grabbed : self->shortcuts_) {
      if (grabbed.keycode == event->xkey.keycode && grabbed.modifiers == state) {
        if (self->host_) {
          self->host_->shortcut_event(grabbed.id, event->type == KeyPress ? ShortcutState::pressed
                                                                           : ShortcutState::released);
        }
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  // Answers are built in a script context of our own: the one a message arrives in is WebKit's
  // and does not outlive the signal.
  JSCContext* answer_context() {
    if (!answer_context_) answer_context_ = jsc_context_new();
    return answer_context_;
  }

  std::thread::id main_thread_;
  BackendHost* host_ = nullptr;
  JSCContext* answer_context_ = nullptr;
  std::string content_security_policy_;
  bool devtools_by_default_ = false;
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
  std::vector<GrabbedShortcut> shortcuts_;
  std::optional<Menu> app_menu_;
  std::map<std::string, bool> item_enabled_;                // custom item id to its enabled flag
  std::multimap<std::string, GtkWidget*> menu_widgets_;     // its widget in each window

  std::mutex post_mutex_;
  std::deque<std::function<void()>> posted_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_platform_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace tarn
