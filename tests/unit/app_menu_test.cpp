// The menu bar as the user sees it, and what each menu action does.

#include "menus/app_menu.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fake/fake_backend.hpp"
#include "lib/setup.hpp"
#include "menus/menu_events.hpp"
#include "menus/menu_state.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// One row per entry of the tree: "Title/Label", then what it is.
struct Row {
  // The submenu's text, a slash and the entry's text. Separators have no text, so their paths end
  // in the slash, as in "Tarn/", and repeat; rows are therefore compared by position, not looked
  // up by path.
  std::string path;
  std::string kind;              // "item <id>", "standard", "separator"
  std::string accelerator = {};  // none for separators and standard items
  // An expected row may leave out its last two fields: no accelerator and enabled are the same
  // values rows_of writes for separators and standard items.
  bool enabled = true;
};

// Writes the modifiers in one fixed order, so equal shortcuts give equal text and duplicates can
// be found by comparing strings. Control and shift with "N" give "Ctrl+Shift+N"; no shortcut gives
// the empty string.
std::string accelerator_text(const std::optional<Shortcut>& s) {
  if (!s) return "";
  std::string text;
  if (s->modifiers & static_cast<unsigned>(Modifier::super)) text += "Super+";
  if (s->modifiers & static_cast<unsigned>(Modifier::control)) text += "Ctrl+";
  if (s->modifiers & static_cast<unsigned>(Modifier::alt)) text += "Alt+";
  if (s->modifiers & static_cast<unsigned>(Modifier::shift)) text += "Shift+";
  return text + s->key;
}

// Flattens the bar into one row per entry, in menu order, so that a whole menu compares against a
// plain table. It descends one level only. The check on the top level is an EXPECT because gtest's
// ASSERT macros return without a value and so cannot be used in a function that returns one.
std::vector<Row> rows_of(const std::vector<MenuNode>& menu) {
  std::vector<Row> rows;
  for (const auto& submenu : menu) {
    EXPECT_EQ(submenu.kind, MenuNode::Kind::submenu) << submenu.text;
    for (const auto& entry : submenu.children) {
      const std::string path = submenu.text + "/" + entry.text;
      switch (entry.kind) {
        case MenuNode::Kind::item:
          rows.push_back(
              {path, "item " + entry.id, accelerator_text(entry.accelerator), entry.enabled});
          break;
        case MenuNode::Kind::standard:
          // The accelerator and enabled state are constants here and not read from the node: for a
          // standard entry the row records its text and its place.
          rows.push_back({path, "standard", "", true});
          break;
        case MenuNode::Kind::separator:
          rows.push_back({path, "separator", "", true});
          break;
        default:
          // A submenu nested in a submenu lands here. No expected row has this kind, so the
          // comparison fails on it, and its children are not walked.
          rows.push_back({path, "unexpected", "", true});
      }
    }
  }
  return rows;
}

// No setup callback is given, so setup_app does not run and no menu bar is installed. Tests that
// use this app call build_app_menu or handle_menu_event themselves.
testing::TestApp bare_app() {
  return testing::build_test_app(AppBuilder());
}

TEST(AppMenu, TheTreeAsTheUserSeesIt) {
  auto app = bare_app();
  auto built = build_app_menu(app.handle());
  ASSERT_TRUE(built) << built.error().message;
  const std::vector<Row> expected = {
      {"Tarn/About Tarn", "item about_app", "", true},
      {"Tarn/", "separator"},
      {"Tarn/Check for Updates\u2026", "item check_updates", "", true},
      {"Tarn/", "separator"},
      {"Tarn/Preferences\u2026", "item preferences", "Ctrl+,", false},
      {"Tarn/", "separator"},
      {"Tarn/Hide Tarn", "standard"},
      {"Tarn/", "separator"},
      {"Tarn/Quit Tarn", "standard"},
      {"File/New Job", "item new_job", "Ctrl+N", false},
      {"File/New Customer", "item new_customer", "Ctrl+Shift+N", false},
      {"File/New Estimate", "item new_estimate", "", false},
      {"File/New Invoice", "item new_invoice", "", false},
      {"File/", "separator"},
      {"File/Close Window", "standard"},
      {"Edit/Undo", "standard"},
      {"Edit/Redo", "standard"},
      {"Edit/", "separator"},
      {"Edit/Cut", "standard"},
      {"Edit/Copy", "standard"},
      {"Edit/Paste", "standard"},
      {"Edit/Select All", "standard"},
      {"Edit/", "separator"},
      {"Edit/Find", "item find", "Ctrl+F", false},
      {"Edit/Command Palette\u2026", "item command_palette", "Ctrl+K", false},
      {"View/Reload", "item reload", "Ctrl+R", true},
      {"View/Force Reload", "item force_reload", "Ctrl+Shift+R", true},
      {"View/", "separator"},
      {"View/Zoom In", "item zoom_in", "Ctrl+=", true},
      {"View/Zoom Out", "item zoom_out", "Ctrl+-", true},
      {"View/Actual Size", "item zoom_reset", "Ctrl+0", true},
      {"View/", "separator"},
      {"View/Toggle Sidebar", "item toggle_sidebar", "Ctrl+B", false},
      {"View/Toggle Full Screen", "standard"},
      {"Go/Back", "item go_back", "Alt+Left", true},
      {"Go/Forward", "item go_forward", "Alt+Right", true},
      {"Go/Home", "item go_home", "Alt+Home", true},
      {"Go/", "separator"},
      {"Go/Dashboard", "item go_dashboard", "Ctrl+1", false},
      {"Go/Jobs", "item go_jobs", "Ctrl+2", false},
      {"Go/Scheduling", "item go_scheduling", "Ctrl+3", false},
      {"Go/Customers", "item go_customers", "Ctrl+4", false},
      {"Go/Invoices", "item go_invoices", "Ctrl+5", false},
      {"Window/Minimize", "standard"},
      {"Window/Zoom", "standard"},
      {"Help/Tarn Help", "item help_docs", "", true},
      {"Help/Keyboard Shortcuts", "item help_keyboard", "", true},
      {"Help/Release Notes", "item help_release_notes", "", true},
      {"Help/", "separator"},
      {"Help/Contact Support", "item help_support", "", true},
  };
  const auto rows = rows_of(built.value().menu);
  // Fatal, because the loop below indexes both vectors with one counter and would read past the
  // end of the shorter one.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(rows[i].path, expected[i].path);
    EXPECT_EQ(rows[i].kind, expected[i].kind);
    EXPECT_EQ(rows[i].accelerator, expected[i].accelerator);
    EXPECT_EQ(rows[i].enabled, expected[i].enabled);
  }

  // No two entries may claim the same key combination. insert() reports false for a text already
  // in the set; rows without an accelerator are skipped, as their empty strings would count as
  // duplicates of each other.
  std::set<std::string> accelerators;
  for (const auto& row : rows) {
    if (!row.accelerator.empty()) {
      EXPECT_TRUE(accelerators.insert(row.accelerator).second) << row.accelerator;
    }
  }
}

TEST(AppMenu, RegistersExactlyTheGatedItemsAndTheTwoAlwaysOnOnes) {
  auto app = bare_app();
  auto built = build_app_menu(app.handle());
  ASSERT_TRUE(built);
  // Comparing whole sets catches both directions: a gated id that was never registered, and a
  // registered item that is neither gated nor one of the two added below.
  std::set<std::string> expected(GATED_MENU_IDS.begin(), GATED_MENU_IDS.end());
  expected.insert({"about_app", "check_updates"});
  std::set<std::string> registered;
  for (const auto& [id, item] : built.value().items) {
    registered.insert(id);
    // Callers find an item by its map key, while the backend records changes under the item's id,
    // so the two must agree.
    EXPECT_EQ(item->id(), id);
  }
  EXPECT_EQ(registered, expected);
}

TEST(AppMenu, RegistryAndMenuBarShareTheirItems) {
  AppBuilder builder;
  // Here setup_app runs as the app's own setup callback, so the menu installed in the backend and
  // the items held in MenuItemsState come from the same call.
  builder.setup([](const AppHandle& app) { return setup_app(app, 1h); });
  auto app = testing::build_test_app(std::move(builder));
  ASSERT_TRUE(app.backend->app_menu);
  auto& state = app.handle().state<MenuItemsState>();
  ASSERT_TRUE(state.items.at("new_job")->set_enabled(true));
  EXPECT_TRUE(app.backend->menu_enabled.at("new_job"));
  // Exactly one change is recorded: enabling one item touches no other, and installing the menu
  // does not count as a change.
  EXPECT_EQ(app.backend->menu_changes, std::vector<std::string>{"enable new_job"});
}

TEST(AppMenu, AHandleChangesTheInstalledItemOnly) {
  auto app = bare_app();
  auto built = build_app_menu(app.handle());
  ASSERT_TRUE(built);
  const auto& new_job = built.value().items.at("new_job");
  // Items exist as soon as the tree is built, but a change needs an installed menu bar to act on.
  // Until then set_enabled reports failure.
  EXPECT_FALSE(new_job->set_enabled(true)) << "nothing is installed yet";

  ASSERT_TRUE(app.handle().set_app_menu(built.value().menu));
  // Still disabled: the failed call above was not remembered and applied at installation. The item
  // starts in the state the tree gave it.
  EXPECT_FALSE(app.backend->menu_enabled.at("new_job"));
  ASSERT_TRUE(new_job->set_enabled(true));
  EXPECT_TRUE(app.backend->menu_enabled.at("new_job"));

  // A native item that refuses keeps its state, and the refusal reaches the caller.
  app.backend->refused_menu_items.insert("new_job");
  // The item is enabled at this point, so asking for false is a real change, and the state checked
  // at the end shows that it was not made.
  const auto refused = new_job->set_enabled(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the menu item refused the change");
  EXPECT_TRUE(app.backend->menu_enabled.at("new_job"));
}

TEST(AppMenu, AMenuBarThatCannotBeInstalledFailsSetup) {
  auto backend = std::make_unique<testing::FakeBackend>();
  // Set before build() because the backend is moved into the app there and the local pointer is
  // empty afterwards.
  backend->refuse_menu_install = "no menu bar here";
  AppBuilder builder;
  // The config is used twice: init reads it first, then build() takes it by move, so the order of
  // these calls matters.
  auto config = testing::test_app_config();
  (void)backend->init(config);
  auto built = builder.build(std::move(config), std::move(backend));
  ASSERT_TRUE(built);
  // Called directly and not through builder.setup, so the test receives the result itself and can
  // check that the backend's message arrives unchanged.
  auto result = setup_app(built.value().handle(), 1h);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no menu bar here");
  EXPECT_TRUE(built.value().handle().try_state<MenuItemsState>());  // registered before install
}

TEST(Accelerators, ParseTheMenuGrammarAndRefuseTheRest) {
  const unsigned ctrl = static_cast<unsigned>(Modifier::control);
  const unsigned shift = static_cast<unsigned>(Modifier::shift);
  // An empty parsed value means the text must be refused. The accepted cases show that a letter
  // key is stored in upper case ("n" becomes "N") and that "=", "-" and "," are keys in their own
  // right. The refused ones cover a modifier named twice through an alias, an unknown modifier, a
  // missing key, a key of two letters and a function key out of range.
  struct Case {
    const char* text;
    std::optional<Shortcut> parsed;
  } cases[] = {
      {"CmdOrCtrl+,", Shortcut{ctrl, ","}},
      {"CmdOrCtrl+Shift+n", Shortcut{ctrl | shift, "N"}},
      {"CmdOrCtrl+=", Shortcut{ctrl, "="}},
      {"CmdOrCtrl+-", Shortcut{ctrl, "-"}},
      {"F11", Shortcut{0, "F11"}},
      {"CmdOrCtrl+Ctrl+N", std::nullopt},
      {"Hyper+N", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+NN", std::nullopt},
      {"F25", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    // Fatal on a mismatch, so value() below is reached only when the parser succeeded.
    ASSERT_EQ(parsed.ok(), c.parsed.has_value());
    if (c.parsed) {
      EXPECT_EQ(parsed.value(), *c.parsed);
    }
  }
}

// Super with the arrows and Home belongs to the desktop on Linux; Command alone with them takes
// Alt instead. Every other combination keeps the modifiers it names.
TEST(Accelerators, CommandHistoryKeysTakeAltAndEverythingElseKeepsItsModifiers) {
  const unsigned ctrl = static_cast<unsigned>(Modifier::control);
  const unsigned super = static_cast<unsigned>(Modifier::super);
  const unsigned shift = static_cast<unsigned>(Modifier::shift);
  const unsigned alt = static_cast<unsigned>(Modifier::alt);
  // The swap depends on the word used, not only on the modifier it stands for: "Cmd+Left" becomes
  // alt with super removed, while "Super+Left" stays super. A parser that turned both words into
  // the same bit before testing for the three keys could not tell them apart.
  struct Case {
    const char* text;
    Shortcut parsed;
  } cases[] = {
      {"Cmd+Left", Shortcut{alt, "Left"}},
      {"Cmd+Right", Shortcut{alt, "Right"}},
      {"Cmd+Home", Shortcut{alt, "Home"}},
      {"Command+Left", Shortcut{alt, "Left"}},
      // Not the three history keys, or not Command alone: as written.
      {"Cmd+Up", Shortcut{super, "Up"}},
      {"Cmd+Down", Shortcut{super, "Down"}},
      {"Cmd+End", Shortcut{super, "End"}},
      {"Cmd+L", Shortcut{super, "L"}},
      {"Cmd+1", Shortcut{super, "1"}},
      {"Cmd+Shift+O", Shortcut{super | shift, "O"}},
      {"Cmd+Shift+Left", Shortcut{super | shift, "Left"}},
      {"Cmd+Alt+Home", Shortcut{super | alt, "Home"}},
      {"Cmd+Ctrl+Right", Shortcut{super | ctrl, "Right"}},
      {"Super+Left", Shortcut{super, "Left"}},
      {"CmdOrCtrl+Left", Shortcut{ctrl, "Left"}},
      {"Alt+Home", Shortcut{alt, "Home"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed.value(), c.parsed);
  }
}

// The byte counts pin each script's length, so an edit that adds or drops a character fails here.
// Two short scripts are also compared in full; "window.location.reload()" is the 24 bytes listed
// for "reload".
TEST(MenuActions, NativeScriptsAreExactTexts) {
  struct Case {
    const char* id;
    std::size_t bytes;
  } cases[] = {{"reload", 24},   {"go_back", 21},   {"go_forward", 24},  {"go_home", 87},
               {"zoom_in", 427}, {"zoom_out", 427}, {"zoom_reset", 198}, {"force_reload", 822}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto script = native_action_script(c.id);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->size(), c.bytes);
    EXPECT_NE(script->back(), '\n');
  }
  EXPECT_EQ(*native_action_script("reload"), "window.location.reload()");
  EXPECT_EQ(
      *native_action_script("go_home"),
      "if (window.location.pathname !== '/dashboard') { window.location.href = '/dashboard'; }");
}

TEST(MenuActions, NativeOnesRunInMainAndTheRestReachEveryPage) {
  auto app = bare_app();
  std::vector<Json> forwarded;
  app.handle().listen("menu:action", [&](const Json& p) { forwarded.push_back(p); });
  // Ids match exactly: "Reload" and "reload " with a trailing space are not native, and are
  // forwarded like other ids that have no script, "tray_new_job" included.
  struct Case {
    const char* id;
    bool native;
  } cases[] = {{"reload", true},     {"zoom_in", true},  {"force_reload", true},
               {"new_job", false},   {"go_jobs", false}, {"Reload", false},
               {"help_docs", false}, {"reload ", false}, {"tray_new_job", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Scripts and forwarded events pile up over the cases, since all share one app, so each case
    // is judged by what it added.
    const auto scripts_before = app.backend->windows["main"].scripts.size();
    const auto forwarded_before = forwarded.size();
    handle_menu_event(app.handle(), MenuEvent{c.id, ""});
    const auto& scripts = app.backend->windows["main"].scripts;
    if (c.native) {
      ASSERT_EQ(scripts.size(), scripts_before + 1);
      EXPECT_EQ(scripts.back(), *native_action_script(c.id));
      EXPECT_EQ(forwarded.size(), forwarded_before);
    } else {
      ASSERT_EQ(forwarded.size(), forwarded_before + 1);
      // The payload is the bare id as a JSON string, not an object around it.
      EXPECT_EQ(forwarded.back(), Json(c.id));
    }
  }
  EXPECT_TRUE(app.backend->log.empty());  // never shown, raised or focused
}

// Zoom acts on the page of the window the user is in (whose menu bar or keys asked), a window a
// page opened included, and on "main" for a tray menu or a window that is gone; the other native
// actions always act on "main".
TEST(MenuActions, ZoomActsOnTheWindowItWasAskedIn) {
  auto app = bare_app();
  const auto popup = app.backend
                         ->request_new_window("main", "http://127.0.0.1:47310/index.html",
                                              "http://127.0.0.1:47310/estimate/7")
                         .label;
  // The table below names the popup by this label, so a different one would make its cases
  // meaningless.
  ASSERT_EQ(popup, "popup-1");
  struct Case {
    const char* id;
    const char* window;
    const char* runs_in;
  } cases[] = {
      {"zoom_in", "popup-1", "popup-1"},
      {"zoom_out", "popup-1", "popup-1"},
      {"zoom_reset", "popup-1", "popup-1"},
      {"zoom_in", "main", "main"},
      {"zoom_in", "", "main"},
      {"zoom_in", "popup-9", "main"},
      {"reload", "popup-1", "main"},
      {"go_back", "popup-1", "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " in '" + c.window + "'");
    std::map<std::string, std::size_t> before;
    // Counts are taken for all windows, so the check afterwards also catches a script that ran in
    // a second window besides the intended one.
    for (const auto& [label, window] : app.backend->windows) before[label] = window.scripts.size();
    handle_menu_event(app.handle(), MenuEvent{c.id, c.window});
    for (const auto& [label, window] : app.backend->windows) {
      // For "zoom_in" asked in "popup-9", which was never opened, "main" must gain one script and
      // "popup-1" none.
      const std::size_t added = label == c.runs_in ? 1 : 0;
      ASSERT_EQ(window.scripts.size(), before[label] + added) << label;
      if (added) {
        EXPECT_EQ(window.scripts.back(), *native_action_script(c.id));
      }
    }
  }
}

TEST(MenuActions, WithoutAMainWindowNothingHappens) {
  auto app = bare_app();
  app.backend->raise_window_event("main", WindowEvent::Kind::close_requested);
  // Confirms the precondition: the close request really removed "main", so what follows exercises
  // the missing window.
  ASSERT_FALSE(app.handle().get_window("main"));
  bool forwarded = false;
  app.handle().listen("menu:action", [&](const Json&) { forwarded = true; });
  // One forwarded id and one native id, so both paths through handle_menu_event meet the missing
  // window. Neither may fall back to the splash screen.
  handle_menu_event(app.handle(), MenuEvent{"new_job", ""});
  handle_menu_event(app.handle(), MenuEvent{"reload", ""});
  EXPECT_FALSE(forwarded);
  EXPECT_TRUE(app.backend->windows["splashscreen"].scripts.empty());
}

TEST(MenuActions, ListenersRunInRegistrationOrderForEnabledItemsOnly) {
  AppBuilder builder;
  builder.setup([](const AppHandle& app) { return setup_app(app, 1h); });
  auto app = testing::build_test_app(std::move(builder));
  std::vector<std::string> seen;
  // The two listeners sit at different levels. This one hears the event that setup_app's menu
  // handler emits; the one below is a menu handler itself, registered after setup_app's because
  // setup ran while the app was being built. Hence "page" comes before "second".
  app.handle().listen("menu:action",
                      [&](const Json& p) { seen.push_back("page " + p.as_string()); });
  app.handle().on_menu_event(
      [&](const AppHandle&, const MenuEvent& e) { seen.push_back("second " + e.id); });
  // The click is dropped before it reaches a handler: even the second one, which does not look at
  // the enabled state, stays silent.
  app.backend->click_menu_item("new_job");  // disabled at launch
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(app.handle().state<MenuItemsState>().items.at("new_job")->set_enabled(true));
  app.backend->click_menu_item("new_job");
  EXPECT_EQ(seen, (std::vector<std::string>{"page new_job", "second new_job"}));
}

}  // namespace
}  // namespace tarn
