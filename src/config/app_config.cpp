#include "config/shell_config_builder.hpp"

namespace tarn {
namespace {

WindowSettings window_settings(const WindowSpec& spec) {
  WindowSettings w;
  w.label = spec.label;
  w.create = spec.create;
  w.url = spec.url;
  w.user_agent = spec.user_agent;
  w.center = spec.center;
  w.x = spec.x;
  w.y = spec.y;
  w.width = spec.width;
  w.height = spec.height;
  w.min_width = spec.min_width;
  w.min_height = spec.min_height;
  w.max_width = spec.max_width;
  w.max_height = spec.max_height;
  w.resizable = spec.resizable;
  w.closable = spec.closable;
  w.title = spec.title;
  w.focus = spec.focus;
  w.focusable = spec.focusable;
  w.maximized = spec.maximized;
  w.visible = spec.visible;
  w.decorations = spec.decorations;
  w.always_on_bottom = spec.always_on_bottom;
  w.always_on_top = spec.always_on_top;
  w.skip_taskbar = spec.skip_taskbar;
  // An overlaid or transparent title bar becomes a client-side header bar over the page.
  w.header_bar = spec.decorations && spec.title_bar_style != TitleBarStyle::visible;
  w.hidden_title = spec.hidden_title;
  w.devtools = spec.devtools;
  w.background_color = spec.background_color;
  w.javascript_disabled = spec.javascript_disabled;
  return w;
}

TraySettings tray_settings(const TraySpec& spec, const Icon& image) {
  TraySettings tray;
  tray.id = spec.id.value_or("");
  tray.icon = image;
  tray.icon_as_template = spec.icon_as_template;
  tray.menu_on_left_click = spec.show_menu_on_left_click;
  tray.title = spec.title;
  tray.tooltip = spec.tooltip;
  return tray;
}

}  // namespace

AppConfig app_config(const ShellConfig& config) {
  AppConfig app;
  app.identifier = config.identifier;
  app.product_name = config.product_name;
  app.version = config.version;
  app.frontend_location = config.frontend_location;
  app.extra_navigation_origins = config.origins.extra_navigation_origins;
  app.frame_origins = {config.origins.challenge_origin};
  for (const auto& spec : config.windows) app.windows.push_back(window_settings(spec));
  app.window_icon = config.default_window_icon;
  app.devtools_by_default = config.devtools_by_default;
  app.content_security_policy = config.security.content_security_policy;
  app.grants = config.grants;
  app.service_settings = config.services;
  if (config.tray) app.tray = tray_settings(*config.tray, config.default_window_icon);
  return app;
}

}  // namespace tarn
