/*
 * Maps the shell's own configuration onto the framework's AppConfig, field by field, with no
 * validation. The default window icon serves twice, for the windows and for the tray.
 */
#include "config/shell_config_builder.hpp"

namespace tarn {
namespace {

// An absent id becomes an empty string, while title and tooltip are passed on as they are.
TraySettings tray_settings(const TraySpec& spec, const Image& image) {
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
  app.windows = config.windows;  // the one window record, not a copy of selected fields
  app.window_icon = config.default_window_icon;
  app.devtools_by_default = config.devtools_by_default;
  app.content_security_policy = config.security.content_security_policy;
  app.grants = config.grants;
  // Without a tray in the configuration, app.tray keeps its default value.
  if (config.tray) app.tray = tray_settings(*config.tray, config.default_window_icon);
  return app;
}

}  // namespace tarn
