/*
 * Builds the configuration record from constants compiled in here and from the build settings.
 * build_shell_config fills it in one pass, and some steps feed later ones: the origins give the
 * policy, and the permission catalog is needed to resolve the grants. A value that does not parse
 * ends in a panic, so no half-valid record is returned. The window icon is computed, not loaded.
 */
#include "config/embedded_data.hpp"
#include "config/capabilities.hpp"
#include "config/security.hpp"
#include "config/shell_config_builder.hpp"
#include "framework/panic.hpp"
#include "framework/url.hpp"

namespace tarn {

namespace {

constexpr const char* kProductName = "Tarn";
constexpr const char* kVersion = TARN_VERSION;  // the project version the build was made from
constexpr const char* kAuthors = "Tarn Field Service Ltd";

WindowSpec splash_window(const std::string& title) {
  WindowSpec w;
  w.label = "splashscreen";
  w.url = "/splashscreen.html";
  w.drag_drop_enabled = true;
  w.center = true;
  w.width = 420;
  w.height = 320;
  w.resizable = false;
  w.title = title;
  w.visible = true;
  w.decorations = false;
  w.skip_taskbar = true;
  w.title_bar_style = TitleBarStyle::visible;
  w.hidden_title = false;
  w.shadow = false;
  return w;
}

WindowSpec main_window(const std::string& title) {
  WindowSpec w;
  w.label = "main";
  w.url = "index.html";
  w.drag_drop_enabled = false;  // dropped files go to the page
  w.center = true;
  w.width = 1280;
  w.height = 820;
  w.min_width = 900;
  w.min_height = 600;
  w.resizable = true;
  w.title = title;
  // Created hidden, unlike the splash window, so something has to show it later; the deep-link
  // router's show_and_focus is one such call.
  w.visible = false;
  w.decorations = true;
  w.skip_taskbar = false;
  w.title_bar_style = TitleBarStyle::overlay;
  w.traffic_light_position = LogicalPosition{16, 14};
  w.hidden_title = true;
  w.shadow = true;
  w.background_color = Rgba{9, 9, 11, 255};
  return w;
}

std::string origin_root(const std::string& origin) {
  if (!parse_origin(origin)) panic("invalid web application origin: " + origin);
  return origin + "/";
}

ServiceOptions service_options(const BuildSettings& settings) {
  ServiceOptions services;
  services.deep_link.schemes = {"tarn"};
  services.updater.endpoints = {settings.release_feed_url};
  services.updater.pubkey = settings.update_pubkey;
  services.updater.ca_file = settings.update_ca_file;
  return services;
}

}  // namespace

std::vector<WindowSpec> window_set(const std::string& product_name) {
  return {splash_window(product_name), main_window(product_name)};
}

Image default_window_icon() {
  // Coverage of a ring between radii 10.5 and 15, sampled 4 x 4 per pixel, in the brand's teal
  // (the packaging icons are the same ring at larger sizes).
  constexpr int kSize = 32, kSamples = 4;
  constexpr int kScale = kSize * kSamples;                        // sample grid
  // A diameter in samples equals a radius in doubled samples, the unit of dx and dy below: 10.5
  // pixels are 42 samples, or 84 doubled, and 15 pixels give 120.
  constexpr long kInner = 21 * kSamples, kOuter = 30 * kSamples;  // diameters in sample units
  Image icon{{kSize, kSize}, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Doubled coordinates from the centre keep the arithmetic in integers.
          const long dx = 2L * (x * kSamples + sx) + 1 - kScale;
          const long dy = 2L * (y * kSamples + sy) + 1 - kScale;
          const long d2 = dx * dx + dy * dy;
          // Both sides are squared, so no root is needed. At dx = 101, dy = 1 the sum 10202 lies
          // between 7056 and 14400 and counts; next to the centre, 1 and 1 give 2, which is in the
          // hole.
          if (d2 >= kInner * kInner && d2 <= kOuter * kOuter) ++covered;
        }
      }
      auto* px = &icon.rgba[static_cast<std::size_t>((y * kSize + x) * 4)];
      px[0] = 20;
      px[1] = 184;
      px[2] = 166;
      // The colour is the same in every pixel and only alpha shapes the ring: 8 of 16 samples give
      // 8 * 255 / 16 = 127, and all 16 give 255.
      px[3] = static_cast<std::uint8_t>(covered * 255 / (kSamples * kSamples));
    }
  }
  return icon;
}

std::string_view product_name() {
  return kProductName;
}

std::string_view product_version() {
  return kVersion;
}

ShellConfig build_shell_config(const BuildSettings& settings) {
  ShellConfig config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = settings.identifier;
  config.windows = window_set(config.product_name);
  config.devtools_by_default = settings.flavour != "production";
  // The fields are filled by position, and the three flags in a row are icon_as_template,
  // menu_on_left_click and show_menu_on_left_click; reordering those in TraySpec would change
  // their meaning without a compile error.
  config.tray = TraySpec{"main-tray",  "icons/32x32.png",        true, true, true,
                         std::nullopt, std::string(kProductName)};
  config.bundle_icons = {"icons/32x32.png",      "icons/64x64.png", "icons/128x128.png",
                         "icons/128x128@2x.png", "icons/icon.png",  "icons/icon.icns",
                         "icons/icon.ico"};
  config.minimum_system_version = "10.13";
  config.frontend_location = origin_root(settings.web_app_origin);
  config.dev_location = origin_root(settings.web_app_origin);
  config.origins = origin_settings(settings);
  config.security.content_security_policy = content_security_policy(config.origins);
  config.services = service_options(settings);

  auto version = parse_semantic_version(kVersion);
  if (!version) panic(std::string("invalid version: ") + kVersion);
  config.package = PackageMeta{kProductName, *version, kAuthors, "Tarn Field Service Management",
                               "tarn-desktop"};
  config.default_window_icon = default_window_icon();

  auto catalog = load_permission_catalog(permissions_json());
  if (!catalog) panic("invalid permission catalog: " + catalog.error().message);
  auto grants = resolve_grants(catalog.value(), capability_json());
  if (!grants) panic("invalid capability: " + grants.error().message);
  // Moved only now, because resolve_grants above reads the catalog; moving it earlier would
  // resolve the grants against a moved-from one.
  config.permission_catalog = std::move(catalog.value());
  config.grants = std::move(grants.value());
  return config;
}

}  // namespace tarn
