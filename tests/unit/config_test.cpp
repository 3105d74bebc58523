// The compiled-in configuration: identity, icon and both windows field by field.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "config/security.hpp"
#include "config/shell_config_builder.hpp"
#include "fake/fake_backend.hpp"

namespace tarn {
namespace {

TEST(ShellConfig, IdentityAndPackage) {
  const auto config = testing::test_config("https://app.tarn.example");
  EXPECT_EQ(config.product_name, "Tarn");
  EXPECT_EQ(config.version, "1.0.2");
  // The location was passed in without its final slash and comes back with one.
  EXPECT_EQ(config.frontend_location, "https://app.tarn.example/");
  EXPECT_EQ(config.dev_location, config.frontend_location);
  // The version text is also kept split into numbers, so a new release changes both this line and
  // the string above.
  EXPECT_EQ(config.package.version, (SemanticVersion{1, 0, 2, {}, ""}));
  EXPECT_EQ(config.package.description, "Tarn Field Service Management");
  EXPECT_EQ(config.package.package_name, "tarn-desktop");
  EXPECT_EQ(config.bundle_icons.front(), "icons/32x32.png");
  EXPECT_EQ(config.bundle_icons.size(), 7u);
  ASSERT_TRUE(config.tray);
  EXPECT_EQ(config.tray->id, "main-tray");
  EXPECT_EQ(config.tray->tooltip, "Tarn");
  EXPECT_EQ(config.services.deep_link.schemes, std::vector<std::string>{"tarn"});
  EXPECT_EQ(config.services.updater.endpoints,
            std::vector<std::string>{"https://releases.tarn.example/desktop/latest.json"});
  EXPECT_EQ(config.services.updater.pubkey, "");
  EXPECT_EQ(config.services.updater.ca_file, "");
}

// Follows the tray through two records: the shell's own specification, and what app_config makes
// of it for the framework. A field lost in between passes the first half and fails the second.
TEST(ShellConfig, TrayFieldByFieldAndWhatTheFrameworkIsTold) {
  const auto config = testing::test_config("https://app.tarn.example");
  ASSERT_TRUE(config.tray);
  const TraySpec& spec = *config.tray;
  EXPECT_EQ(spec.id, "main-tray");
  EXPECT_EQ(spec.icon_path, std::filesystem::path("icons/32x32.png"));
  EXPECT_TRUE(spec.icon_as_template);
  EXPECT_TRUE(spec.menu_on_left_click);
  EXPECT_TRUE(spec.show_menu_on_left_click);
  EXPECT_FALSE(spec.title);
  EXPECT_EQ(spec.tooltip, "Tarn");

  const auto app = app_config(config);
  ASSERT_TRUE(app.tray);
  EXPECT_EQ(app.tray->id, "main-tray");
  ASSERT_TRUE(app.tray->icon);  // the compiled-in image, not the packaging file
  // Compares the pixels themselves, so the tray has to show the same image as the windows.
  EXPECT_EQ(app.tray->icon->rgba, config.default_window_icon.rgba);
  EXPECT_TRUE(app.tray->icon_as_template);
  EXPECT_TRUE(app.tray->menu_on_left_click);
  EXPECT_FALSE(app.tray->title);
  EXPECT_EQ(app.tray->tooltip, "Tarn");
  EXPECT_TRUE(app.tray->menu.empty());
}

TEST(ShellConfig, WindowIconIsATransparentThickRing) {
  const Image icon = default_window_icon();
  // 32 by 32 pixels at four bytes each gives 4096. The assertion stops the test here on another
  // size, because the lookups below index the buffer without a check.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto alpha = [&](int x, int y) {
    // Pixels lie row by row, four bytes each, with alpha last. For (3, 16) that is (16 * 32 + 3) *
    // 4 + 3 = 2063; the last pixel, (31, 31), gives 4095, the final byte.
    return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)];
  };
  EXPECT_EQ(alpha(0, 0), 0);      // corner
  EXPECT_EQ(alpha(16, 16), 0);    // centre
  EXPECT_EQ(alpha(3, 16), 255);   // on the ring, left
  // The middle of a 32-pixel grid lies at 15.5, so this point and the one before it are both 12.5
  // pixels out along their axis, one horizontally and one vertically.
  EXPECT_EQ(alpha(16, 28), 255);  // on the ring, bottom
}

// Each field: its value in the splash window and in the main window.
TEST(ShellConfig, WindowSetFieldByField) {
  const auto windows = window_set("Tarn");
  // Must stop on failure, since the two references below index into the list. The order counts as
  // well: the splash window comes first and the main window second.
  ASSERT_EQ(windows.size(), 2u);
  const WindowSpec& s = windows[0];
  const WindowSpec& m = windows[1];
  EXPECT_EQ(s.label, "splashscreen");
  EXPECT_EQ(m.label, "main");
  EXPECT_TRUE(s.create && m.create);
  EXPECT_EQ(s.url, "/splashscreen.html");
  EXPECT_EQ(m.url, "index.html");
  // For a field that may be unset, the test is whether it holds a value at all, so even a zero or
  // an empty string would fail here and in the similar groups below.
  EXPECT_FALSE(s.user_agent || m.user_agent);
  EXPECT_TRUE(s.drag_drop_enabled);
  EXPECT_FALSE(m.drag_drop_enabled);
  EXPECT_TRUE(s.center && m.center);
  EXPECT_FALSE(s.x || s.y || m.x || m.y);
  // Comparing pairs checks both sides of the window at once and prints both when they differ.
  EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(420.0, 320.0));
  EXPECT_EQ(std::make_pair(m.width, m.height), std::make_pair(1280.0, 820.0));
  EXPECT_FALSE(s.min_width || s.min_height);
  EXPECT_EQ(m.min_width, 900.0);
  EXPECT_EQ(m.min_height, 600.0);
  EXPECT_FALSE(s.max_width || s.max_height || m.max_width || m.max_height);
  EXPECT_FALSE(s.prevent_overflow || m.prevent_overflow);
  EXPECT_FALSE(s.resizable);
  EXPECT_TRUE(m.resizable);
  // The settings both windows have in common. The trace adds the label to a failure, which would
  // otherwise not tell which of the two windows was at fault.
  for (const WindowSpec* w : {&s, &m}) {
    SCOPED_TRACE(w->label);
    EXPECT_TRUE(w->maximizable && w->minimizable && w->closable);
    EXPECT_EQ(w->title, "Tarn");
    EXPECT_FALSE(w->fullscreen || w->transparent || w->maximized);
    EXPECT_TRUE(w->focus && w->focusable);
    EXPECT_FALSE(w->always_on_bottom || w->always_on_top || w->visible_on_all_workspaces ||
                 w->content_protected);
    EXPECT_FALSE(w->window_classname || w->theme);
    EXPECT_FALSE(w->accept_first_mouse || w->tabbing_identifier || w->additional_browser_args);
    EXPECT_FALSE(w->window_effects || w->incognito || w->parent || w->proxy_url);
    EXPECT_FALSE(w->zoom_hotkeys_enabled || w->browser_extensions_enabled || w->use_https_scheme);
    EXPECT_FALSE(w->devtools || w->background_throttling || w->javascript_disabled);
    EXPECT_TRUE(w->allow_link_preview);
    EXPECT_FALSE(w->disable_input_accessory_view || w->data_directory || w->data_store_identifier);
    EXPECT_EQ(w->scroll_bar_style, ScrollBarStyle::default_style);
  }
  // The two windows start as opposites: the splash is shown as soon as it is created, while the
  // main window is created hidden and has to be shown by a later step.
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(m.visible);
  EXPECT_FALSE(s.decorations);
  EXPECT_TRUE(m.decorations);
  EXPECT_TRUE(s.skip_taskbar);
  EXPECT_FALSE(m.skip_taskbar);
  EXPECT_EQ(s.title_bar_style, TitleBarStyle::visible);
  EXPECT_EQ(m.title_bar_style, TitleBarStyle::overlay);
  EXPECT_FALSE(s.traffic_light_position);
  EXPECT_EQ(m.traffic_light_position, (LogicalPosition{16, 14}));
  EXPECT_FALSE(s.hidden_title);
  EXPECT_TRUE(m.hidden_title);
  EXPECT_FALSE(s.shadow);
  EXPECT_TRUE(m.shadow);
  EXPECT_FALSE(s.background_color);
  EXPECT_EQ(m.background_color, (Rgba{9, 9, 11, 255}));
}

// Each field of the window record, set away from its default, arrives unchanged in what the
// backend is asked to create: through the configuration's record for the framework and the
// framework's creation of the set. A field dropped or reset anywhere on that way fails its row.
TEST(ShellConfig, EveryWindowFieldReachesTheBackend) {
  // One field and the change that moves it off its default. The setter is a plain function
  // pointer, so the lambdas in the table cannot capture anything.
  struct Row {
    const char* field;
    void (*set)(WindowSpec&);
  };
  const Row rows[] = {
      {"label", [](WindowSpec& w) { w.label = "renamed"; }},
      {"create", [](WindowSpec& w) { w.create = false; }},
      {"url", [](WindowSpec& w) { w.url = "other.html"; }},
      {"user_agent", [](WindowSpec& w) { w.user_agent = "Agent/1"; }},
      {"drag_drop_enabled", [](WindowSpec& w) { w.drag_drop_enabled = false; }},
      {"center", [](WindowSpec& w) { w.center = true; }},
      {"x", [](WindowSpec& w) { w.x = 11; }},
      {"y", [](WindowSpec& w) { w.y = 12; }},
      {"width", [](WindowSpec& w) { w.width = 501; }},
      {"height", [](WindowSpec& w) { w.height = 402; }},
      {"min_width", [](WindowSpec& w) { w.min_width = 301; }},
      {"min_height", [](WindowSpec& w) { w.min_height = 202; }},
      {"max_width", [](WindowSpec& w) { w.max_width = 1901; }},
      {"max_height", [](WindowSpec& w) { w.max_height = 1002; }},
      {"prevent_overflow",
       [](WindowSpec& w) {
         // A nested value, with two different margins so that swapping them would show.
         w.prevent_overflow = KeepOnScreen{KeepOnScreenMargin{5, 6}};
       }},
      {"resizable", [](WindowSpec& w) { w.resizable = false; }},
      {"maximizable", [](WindowSpec& w) { w.maximizable = false; }},
      {"minimizable", [](WindowSpec& w) { w.minimizable = false; }},
      {"closable", [](WindowSpec& w) { w.closable = false; }},
      {"title", [](WindowSpec& w) { w.title = "A title"; }},
      {"fullscreen", [](WindowSpec& w) { w.fullscreen = true; }},
      {"focus", [](WindowSpec& w) { w.focus = false; }},
      {"focusable", [](WindowSpec& w) { w.focusable = false; }},
      {"transparent", [](WindowSpec& w) { w.transparent = true; }},
      {"maximized", [](WindowSpec& w) { w.maximized = true; }},
      {"visible", [](WindowSpec& w) { w.visible = false; }},
      {"decorations", [](WindowSpec& w) { w.decorations = false; }},
      {"always_on_bottom", [](WindowSpec& w) { w.always_on_bottom = true; }},
      {"always_on_top", [](WindowSpec& w) { w.always_on_top = true; }},
      {"visible_on_all_workspaces", [](WindowSpec& w) { w.visible_on_all_workspaces = true; }},
      {"content_protected", [](WindowSpec& w) { w.content_protected = true; }},
      {"skip_taskbar", [](WindowSpec& w) { w.skip_taskbar = true; }},
      {"window_classname", [](WindowSpec& w) { w.window_classname = "tarn-class"; }},
      {"theme", [](WindowSpec& w) { w.theme = Theme::dark; }},
      {"title_bar_style", [](WindowSpec& w) { w.title_bar_style = TitleBarStyle::overlay; }},
      {"traffic_light_position",
       [](WindowSpec& w) {
         w.traffic_light_position = LogicalPosition{16, 14};
       }},
      {"hidden_title", [](WindowSpec& w) { w.hidden_title = true; }},
      {"accept_first_mouse", [](WindowSpec& w) { w.accept_first_mouse = true; }},
      {"tabbing_identifier", [](WindowSpec& w) { w.tabbing_identifier = "tabs"; }},
      {"additional_browser_args", [](WindowSpec& w) { w.additional_browser_args = "--flag"; }},
      {"shadow", [](WindowSpec& w) { w.shadow = false; }},
      {"window_effects",
       [](WindowSpec& w) {
         // Every part of the effect record is given a value, so a copy that carries over only some
         // of them is noticed.
         w.window_effects = WindowEffects{{"blur"}, "active", 4.5, Rgba{1, 2, 3, 4}};
       }},
      {"incognito", [](WindowSpec& w) { w.incognito = true; }},
      {"parent", [](WindowSpec& w) { w.parent = "main"; }},
      {"proxy_url", [](WindowSpec& w) { w.proxy_url = "http://proxy.tarn.example:8080"; }},
      {"zoom_hotkeys_enabled", [](WindowSpec& w) { w.zoom_hotkeys_enabled = true; }},
      {"browser_extensions_enabled", [](WindowSpec& w) { w.browser_extensions_enabled = true; }},
      {"use_https_scheme", [](WindowSpec& w) { w.use_https_scheme = true; }},
      {"devtools", [](WindowSpec& w) { w.devtools = false; }},
      {"background_color",
       [](WindowSpec& w) {
         w.background_color = Rgba{9, 9, 11, 255};
       }},
      {"background_throttling",
       [](WindowSpec& w) { w.background_throttling = BackgroundThrottling::suspend; }},
      {"javascript_disabled", [](WindowSpec& w) { w.javascript_disabled = true; }},
      {"allow_link_preview", [](WindowSpec& w) { w.allow_link_preview = false; }},
      {"disable_input_accessory_view",
       [](WindowSpec& w) { w.disable_input_accessory_view = true; }},
      {"data_directory", [](WindowSpec& w) { w.data_directory = "profile"; }},
      {"data_store_identifier",
       [](WindowSpec& w) {
         // Sixteen different bytes, so a shortened or reordered identifier cannot compare equal.
         w.data_store_identifier =
             std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
       }},
      {"scroll_bar_style",
       [](WindowSpec& w) { w.scroll_bar_style = ScrollBarStyle::fluent_overlay; }},
  };
  // This counts the rows of the table, not the fields of the record. Whoever adds a field to the
  // record has to add its row and raise the number with it.
  EXPECT_EQ(std::size(rows), 57u);  // one row for each field of the record

  WindowSpec untouched;
  // Gives every row a known window name. The label row replaces it with "renamed", which differs
  // from this base and so still counts as a change.
  untouched.label = "probe";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    // Each row starts from a fresh copy, so exactly one setter has been applied and a failure
    // points at that field alone.
    WindowSpec spec = untouched;
    row.set(spec);
    // Without this a row could pass for the wrong reason: a field that is dropped on the way ends
    // up at its default, and would match a row that had set that same default.
    ASSERT_NE(spec, untouched) << "the row leaves its field at the default";
    ShellConfig config = testing::test_config();
    // Replaces the shipped pair of windows, so that the backend is asked for the probe window and
    // nothing else.
    config.windows = {spec};
    auto app = testing::build_test_app(AppBuilder(), app_config(config));
    if (!spec.create) {  // the framework acts on this one itself: the window is never made
      // Nothing was created, so there is no record to compare, and the lookup by label further
      // down would throw.
      EXPECT_TRUE(app.backend->created.empty());
      continue;
    }
    // Demands exactly one window under the expected name. It has to stop on failure, because at()
    // below throws for a label that is not there.
    ASSERT_EQ(app.backend->created, std::vector<std::string>{spec.label});
    // Compares the whole record, so a row also fails when carrying its own field over disturbs
    // another one.
    EXPECT_EQ(app.backend->windows.at(spec.label).spec, spec);
  }
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

TEST(ContentSecurityPolicy, TheShippedPolicyExactly) {
  const auto config = testing::test_config("https://app.tarn.example");
  const std::string expected =
      "default-src 'self' tarn-asset: https://app.tarn.example http://localhost:3000 "
      "http://localhost:3001 https://api.tarn.example https://cdn.tarn.example; "
      "script-src 'self' 'unsafe-inline' tarn-asset: https://app.tarn.example "
      "http://localhost:3000 https://challenges.cloudflare.com; "
      "style-src 'self' 'unsafe-inline' tarn-asset: https://app.tarn.example "
      "http://localhost:3000; "
      "connect-src 'self' tarn-ipc: http://ipc.localhost tarn-asset: https://app.tarn.example "
      "http://localhost:3000 http://localhost:3001 ws://localhost:3000 ws://localhost:3001 "
      "wss://app.tarn.example https://api.tarn.example https://cdn.tarn.example "
      "https://challenges.cloudflare.com; "
      "img-src 'self' data: blob: tarn-asset: https://app.tarn.example http://localhost:3000 "
      "http://localhost:3001 https://api.tarn.example https://cdn.tarn.example "
      "https://*.googleapis.com https://mt0.google.com https://mt1.google.com "
      "https://mt2.google.com https://mt3.google.com; "
      "font-src 'self' data: tarn-asset: https://app.tarn.example http://localhost:3000; "
      "frame-src 'self' https://challenges.cloudflare.com; "
      "media-src 'self' blob: tarn-asset: https://app.tarn.example http://localhost:3000 "
      "https://cdn.tarn.example";
  const std::string& policy = config.security.content_security_policy;
  EXPECT_EQ(policy, expected);
  // A second hold on the text: an edit made alike in the policy and in the expected string still
  // trips over the length.
  EXPECT_EQ(policy.size(), 1167u);

  // Eight directives need seven separators between them. The search resumes two characters on,
  // just past the "; " it found, so each one is counted once.
  std::size_t separators = 0;
  for (auto at = policy.find("; "); at != std::string::npos; at = policy.find("; ", at + 2)) {
    ++separators;
  }
  EXPECT_EQ(separators, 7u);
  // Together with the next check this shows that the separator stands only between directives and
  // is not left over at the end.
  EXPECT_NE(policy.back(), ';');
  EXPECT_NE(policy.back(), ' ');
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// Covers how the two sources combine: the build setting may list several origins divided by
// semicolons, and the test variable's origin follows them. A bare trailing slash is dropped from
// an origin, while a path or an absent scheme makes the whole call fail.
TEST(NavigationOrigins, BuildSettingThenTheTestVariableOnlyWithTestHooks) {
  using List = std::vector<std::string>;
  struct Case {
    const char* setting;
    bool test_hooks;
    // A null pointer stands for a variable that is not set.
    const char* test_origins;
    // An empty list and no value mean different things: the first is success with no extra
    // origins, the second a refusal.
    std::optional<List> expected;  // nothing: an error
  } cases[] = {
      {"", false, nullptr, List{}},
      {"https://login.tarn-id.example", false, nullptr, List{"https://login.tarn-id.example"}},
      {"https://login.tarn-id.example", false, "http://127.0.0.1:47399",
       List{"https://login.tarn-id.example"}},
      {"", true, nullptr, List{}},
      {"", true, "http://127.0.0.1:47399", List{"http://127.0.0.1:47399"}},
      {"https://a.example;https://b.example", true, "http://127.0.0.1:47399/",
       List{"https://a.example", "https://b.example", "http://127.0.0.1:47399"}},
      {"https://a.example/path", false, nullptr, std::nullopt},
      {"", true, "127.0.0.1:47399", std::nullopt},
      // Without test hooks the variable is never read, so it cannot spoil a build either.
      {"", false, "not an origin", List{}},
  };
  for (const auto& c : cases) {
    // The null case needs its own word, because a null pointer must not be appended to a string.
    SCOPED_TRACE(std::string(c.setting) + " | " + (c.test_origins ? c.test_origins : "<unset>") +
                 (c.test_hooks ? " with test hooks" : ""));
    BuildSettings settings;
    settings.extra_navigation_origins = c.setting;
    settings.test_hooks = c.test_hooks;
    // The variable's value is handed in as an argument, so these cases run without touching the
    // process environment.
    auto origins = extra_navigation_origins(settings, c.test_origins);
    if (c.expected) {
      ASSERT_TRUE(origins) << origins.error().message;
      EXPECT_EQ(origins.value(), *c.expected);
    } else {
      EXPECT_FALSE(origins);
    }
  }
}

// Both sources go through the same call, so the message has to begin with the name of the one that
// was wrong, for whoever must correct it.
TEST(NavigationOrigins, TheErrorNamesItsSource) {
  BuildSettings settings;
  // A query makes this more than an origin, so the build setting is the part that fails first.
  settings.extra_navigation_origins = "https://a.example?x";
  settings.test_hooks = true;
  auto from_setting = extra_navigation_origins(settings, nullptr);
  ASSERT_FALSE(from_setting);
  EXPECT_TRUE(from_setting.error().message.starts_with("TARN_EXTRA_NAVIGATION_ORIGINS: "))
      << from_setting.error().message;
  // Emptied so that the setting passes and only the test value is left to fail.
  settings.extra_navigation_origins = "";
  // A file address has no host, so it cannot name an origin to allow.
  auto from_test = extra_navigation_origins(settings, "file:///");
  ASSERT_FALSE(from_test);
  EXPECT_TRUE(from_test.error().message.starts_with("TARN_TEST_EXTRA_NAVIGATION_ORIGIN: "))
      << from_test.error().message;
}

// Here the function looks up the variable in the environment by itself, where the tests above pass
// the value in.
TEST(NavigationOrigins, OriginSettingsReadTheTestVariableOnlyWithTestHooks) {
  // The 1 overwrites a value the caller's environment may already hold. The change applies to the
  // whole process, so it is taken back below before other tests can see it.
  ASSERT_EQ(::setenv(kTestExtraNavigationOriginVariable, "http://127.0.0.1:47399", 1), 0);
  BuildSettings settings;
  settings.extra_navigation_origins = "https://login.tarn-id.example";
  // Relies on BuildSettings starting with test hooks off: the variable is set at this point and
  // still must not appear.
  EXPECT_EQ(origin_settings(settings).extra_navigation_origins,
            std::vector<std::string>{"https://login.tarn-id.example"});
  settings.test_hooks = true;
  // The same settings with only the hooks turned on now give both origins, the build setting's
  // first.
  EXPECT_EQ(origin_settings(settings).extra_navigation_origins,
            (std::vector<std::string>{"https://login.tarn-id.example", "http://127.0.0.1:47399"}));
  ::unsetenv(kTestExtraNavigationOriginVariable);
  // The hooks are still on, so the shorter list shows that the environment is read anew on each
  // call and not remembered from the one before.
  EXPECT_EQ(origin_settings(settings).extra_navigation_origins,
            std::vector<std::string>{"https://login.tarn-id.example"});
  // The shell's own test configuration names none.
  EXPECT_TRUE(testing::test_config().origins.extra_navigation_origins.empty());
}

}  // namespace
}  // namespace tarn
