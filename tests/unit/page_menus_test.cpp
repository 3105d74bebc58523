// Menus and tray items a page builds: the tree it reads back, whose resources they are, when
// they go away, and where their activations go.

#include "framework/page_menus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_backend.hpp"
#include "framework/app_core.hpp"

namespace tarn {
namespace {

using testing::build_test_app;
using testing::call_command;
using testing::TestApp;

// call() sends this address along with the window label. The foreign-origin test keeps the host
// and changes the port to 47330, which is enough to make another origin.
constexpr const char* kHome = "http://127.0.0.1:47310/index.html";
constexpr const char* kSplash = "http://127.0.0.1:47310/splashscreen.html";

// Both windows may build menus, so that one can try the other's ids.
AppConfig two_window_config() {
  AppConfig config = testing::test_app_config();
  // The second window gets every grant the first has, so a refusal in the ownership test comes
  // from who owns the resource and not from a missing permission.
  for (auto& [key, grants] : config.grants.allowed) {
    for (auto& grant : grants) grant.windows.push_back("splashscreen");
  }
  return config;
}

// Google Test constructs the fixture anew for each test, so the app, its fake backend and its
// resource table start fresh and no test sees resources another one built.
class PageMenusTest : public ::testing::Test {
 protected:
  // Returns the raw result so that a test can expect a refusal. Any label other than "main" is
  // sent with the splash screen's address, so a third window would need its own address here.
  Result<Json> call(const std::string& command, Json args = Json::object({}),
                    const std::string& label = "main") {
    return call_command(app, label, label == "main" ? kHome : kSplash, command, std::move(args));
  }
  // For commands that must succeed. A refusal is recorded as a failure but doesn't stop the test:
  // the caller gets a null Json, so it should check the shape before it looks inside the answer.
  Json ok(const std::string& command, Json args = Json::object({}),
          const std::string& label = "main") {
    auto answer = call(command, std::move(args), label);
    EXPECT_TRUE(answer) << command << ": " << (answer ? "" : answer.error().message);
    return answer ? answer.value() : Json();
  }
  // "plugin:menu|new"; the new resource id.
  std::uint64_t make(const char* kind, Json options, const std::string& label = "main") {
    // The answer is an array with the new id first. On a refusal the result is 0, which the tests
    // treat as "no resource".
    Json made = ok("plugin:menu|new", Json::object({{"kind", kind}, {"options", options}}), label);
    return made.is_array() ? *made.as_array()[0].as_uint64() : 0;
  }
  // Lists a menu's direct entries as "id:kind", for example "open:MenuItem", in menu order. It
  // asks as "main", so it works just for menus of that window. An empty list can also mean the
  // command was refused, but then ok() has already recorded a failure.
  std::vector<std::string> item_ids(std::uint64_t menu) {
    std::vector<std::string> out;
    Json items = ok("plugin:menu|items", Json::object({{"rid", menu}}));
    if (!items.is_array()) return out;
    for (const auto& item : items.as_array())
      out.push_back(item.find("id")->as_string() + ":" + item.find("kind")->as_string());
    return out;
  }
  // This is a reference to the live list, which grows as events are sent. A test that compares
  // before and after has to keep the size, not the reference.
  const std::vector<std::string>& scripts(const std::string& label = "main") {
    return app.backend->windows[label].scripts;
  }
  // The payload is JSON text as it stands in the script, so a string needs its quotes: "\"open\""
  // matches the event's name in quotes, a comma, then "open". The search covers the scripts the
  // backend has recorded so far, so it shows that an event was sent at some time, not how often or
  // when.
  bool page_heard(const std::string& event, const std::string& payload,
                  const std::string& label = "main") {
    for (const auto& script : scripts(label)) {
      if (script.find(Json(event).dump() + "," + payload) != std::string::npos) return true;
    }
    return false;
  }

  TestApp app = build_test_app(AppBuilder(), two_window_config());
};

// One menu with each kind of entry. Two kinds aren't named but follow from the keys: "checked"
// makes "pin" a Check, and "item" makes the separator a Predefined one. The menu has four direct
// entries, the number the tests compare with; "archive" is a fifth item, disabled and one level
// down.
Json job_menu() {
  return Json::object(
      {{"items",
        Json::array(
            {Json::object({{"id", "open"}, {"text", "Open Job"}, {"accelerator", "CmdOrCtrl+O"}}),
             Json::object({{"id", "pin"}, {"text", "Pinned"}, {"checked", true}}),
             Json::object({{"item", "Separator"}}),
             Json::object({{"kind", "Submenu"},
                           {"id", "more"},
                           {"text", "More"},
                           {"items", Json::array({Json::object({{"id", "archive"},
                                                                {"text", "Archive"},
                                                                {"enabled", false}})})}})})}});
}

TEST_F(PageMenusTest, BuildsChangesAndReadsBackATree) {
  const auto menu = make("Menu", job_menu());
  // The separator was described without an id, so it gets one made from its resource id. Ids are
  // handed out in a row: with the menu at 7, "open" is 8, "pin" is 9 and the separator is 10,
  // hence "item-10".
  EXPECT_EQ(item_ids(menu),
            (std::vector<std::string>{"open:MenuItem", "pin:Check",
                                      "item-" + std::to_string(menu + 3) + ":Predefined",
                                      "more:Submenu"}));
  const Json open = ok("plugin:menu|get", Json::object({{"rid", menu}, {"id", "open"}}));
  const Json pin = ok("plugin:menu|get", Json::object({{"rid", menu}, {"id", "pin"}}));
  const Json more = ok("plugin:menu|get", Json::object({{"rid", menu}, {"id", "more"}}));
  // This has to stop the test on a failure, because the next line dereferences what find() returns
  // in each of the three answers.
  ASSERT_TRUE(open.is_object() && pin.is_object() && more.is_object());
  const Json open_rid = *open.find("rid"), pin_rid = *pin.find("rid"), more_rid = *more.find("rid");

  EXPECT_EQ(ok("plugin:menu|text", Json::object({{"rid", open_rid}})), Json("Open Job"));
  ok("plugin:menu|set_text", Json::object({{"rid", open_rid}, {"text", "Open"}}));
  EXPECT_EQ(ok("plugin:menu|text", Json::object({{"rid", open_rid}})), Json("Open"));
  EXPECT_EQ(ok("plugin:menu|is_checked", Json::object({{"rid", pin_rid}})), Json(true));
  ok("plugin:menu|set_checked", Json::object({{"rid", pin_rid}, {"checked", false}}));
  EXPECT_EQ(ok("plugin:menu|is_checked", Json::object({{"rid", pin_rid}})), Json(false));
  ok("plugin:menu|set_enabled", Json::object({{"rid", open_rid}, {"enabled", false}}));
  EXPECT_EQ(ok("plugin:menu|is_enabled", Json::object({{"rid", open_rid}})), Json(false));
  // A plain item has no checked state.
  EXPECT_FALSE(call("plugin:menu|is_checked", Json::object({{"rid", open_rid}})));

  // Moving entries: the separator goes, the submenu comes first, a new item goes in between.
  const Json removed = ok("plugin:menu|remove_at", Json::object({{"rid", menu}, {"position", 2}}));
  // Positions count from zero: "open" is 0, "pin" is 1 and the separator is 2. The answer
  // describes the entry that was taken out.
  EXPECT_EQ(*removed.find("kind"), Json("Predefined"));
  // Taking an entry out of a menu doesn't free it: the same resource id is put back by the next
  // command.
  ok("plugin:menu|remove", Json::object({{"rid", menu}, {"item", more_rid}}));
  ok("plugin:menu|prepend", Json::object({{"rid", menu}, {"items", Json::array({more_rid})}}));
  const auto extra = make("MenuItem", Json::object({{"id", "call"}, {"text", "Call Customer"}}));
  ok("plugin:menu|insert",
     Json::object({{"rid", menu}, {"items", Json::array({Json(extra)})}, {"position", 1}}));
  // Step by step: without the separator and the submenu the menu is open, pin; the prepend gives
  // more, open, pin; the insert at position 1 puts "call" between the first two.
  EXPECT_EQ(item_ids(menu), (std::vector<std::string>{"more:Submenu", "call:MenuItem",
                                                      "open:MenuItem", "pin:Check"}));

  // What a popup shows is the tree as it is now.
  ok("plugin:menu|popup",
     Json::object({{"rid", menu}, {"at", Json::object({{"x", 10}, {"y", 20}})}}));
  // The fake backend keeps a list of the popups it was asked to show, so one command must leave
  // exactly one entry.
  ASSERT_EQ(app.backend->page_popups.size(), 1u);
  const auto& shown = app.backend->page_popups[0];
  EXPECT_EQ(shown.label, "main");
  // The position is optional in the recorded popup, so its presence is checked before it is read.
  ASSERT_TRUE(shown.at);
  EXPECT_EQ(shown.at->y, 20);
  ASSERT_EQ(shown.menu.size(), 4u);
  EXPECT_EQ(shown.menu[0].kind, MenuNode::Kind::submenu);
  ASSERT_EQ(shown.menu[0].children.size(), 1u);
  EXPECT_EQ(shown.menu[0].children[0].text, "Archive");
  EXPECT_FALSE(shown.menu[0].children[0].enabled);
  // Index 2 is "open" after the moves. Its new text and its disabled state were set before it was
  // shifted, so they must have stayed with the resource and not with the place in the menu.
  EXPECT_EQ(shown.menu[2].text, "Open");
  EXPECT_FALSE(shown.menu[2].enabled);
  // On this platform "CmdOrCtrl" comes out as the control modifier.
  EXPECT_EQ(shown.menu[2].accelerator, (Shortcut{static_cast<unsigned>(Modifier::control), "O"}));
  EXPECT_EQ(shown.menu[3].kind, MenuNode::Kind::check);
  EXPECT_FALSE(shown.menu[3].checked);
}

TEST_F(PageMenusTest, RefusesMenusThatWouldHoldThemselves) {
  const auto outer = make("Submenu", Json::object({{"text", "Outer"}}));
  const auto inner = make("Submenu", Json::object({{"text", "Inner"}}));
  const auto menu = make("Menu", Json::object({}));
  ok("plugin:menu|append", Json::object({{"rid", outer}, {"items", Json::array({Json(inner)})}}));
  // The first pair puts a submenu into itself, the second puts the holder into what it holds. The
  // last two would make no loop, since the menu is empty: they are refused because a Menu can't be
  // an entry of a submenu.
  struct Case {
    std::uint64_t parent, child;
  } cases[] = {{outer, outer}, {inner, outer}, {outer, menu}, {inner, menu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.parent) + " <- " + std::to_string(c.child));
    EXPECT_FALSE(call("plugin:menu|append",
                      Json::object({{"rid", c.parent}, {"items", Json::array({Json(c.child)})}})));
  }
  // The refused commands left the tree alone: outer still holds inner and nothing else.
  EXPECT_EQ(item_ids(outer).size(), 1u);

  // Submenus that each hold the next one twice: the check walks each once, not every path.
  std::vector<std::uint64_t> chain;
  // With 48 levels there are 47 links, each present twice, so 2 to the power of 47 paths lead from
  // the first submenu to the last. A check that followed each path wouldn't finish in any useful
  // time.
  for (int i = 0; i < 48; ++i) chain.push_back(make("Submenu", Json::object({{"text", "Level"}})));
  for (std::size_t i = 0; i + 1 < chain.size(); ++i)
    ok("plugin:menu|append",
       Json::object(
           {{"rid", chain[i]}, {"items", Json::array({Json(chain[i + 1]), Json(chain[i + 1])})}}));
  // Putting the first submenu under the last would close the loop. To find that out the check has
  // to go through the whole chain.
  EXPECT_FALSE(
      call("plugin:menu|append",
           Json::object({{"rid", chain.back()}, {"items", Json::array({Json(chain[0])})}})));
}

TEST_F(PageMenusTest, AnotherWindowsIdsAreRefused) {
  const auto menu = make("Menu", job_menu());
  const auto theirs = make("MenuItem", Json::object({{"text", "Theirs"}}), "splashscreen");
  // A 0 here would make the append of this item fail for the wrong reason, so the test stops if
  // the item wasn't made.
  ASSERT_NE(theirs, 0u);
  const Json rid = Json(menu);
  // These commands name main's menu but are sent by the splash screen. In the append case the item
  // belongs to the sender, so the menu alone is what causes the refusal.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"plugin:menu|items", Json::object({{"rid", rid}})},
           {"plugin:menu|set_text", Json::object({{"rid", rid}, {"text", "x"}})},
           {"plugin:menu|popup", Json::object({{"rid", rid}})},
           {"plugin:menu|set_as_window_menu", Json::object({{"rid", rid}})},
           {"plugin:menu|append",
            Json::object({{"rid", rid}, {"items", Json::array({Json(theirs)})}})},
           {"plugin:resources|close", Json::object({{"rid", rid}})},
       }) {
    SCOPED_TRACE(command);
    auto answer = call(command, args, "splashscreen");
    ASSERT_FALSE(answer);
    // A freed id gets the same message, so the answer doesn't tell a page whether the id exists in
    // another window.
    EXPECT_EQ(answer.error().message, "resource not found");
  }
  // Nor can main put the other page's item into its own menu.
  EXPECT_FALSE(call("plugin:menu|append",
                    Json::object({{"rid", rid}, {"items", Json::array({Json(theirs)})}})));
  // The menu still has its four entries, so neither window's append got as far as changing it.
  EXPECT_EQ(item_ids(menu).size(), 4u);
  EXPECT_TRUE(app.backend->page_popups.empty());
}

TEST_F(PageMenusTest, ADocumentOfAnotherOriginInTheWindowBuildsNothing) {
  // The menu is built by the window's proper page first, so the popup below names an id that
  // exists and belongs to this window label. The address of the sender is then the one thing that
  // differs.
  const auto menu = make("Menu", job_menu());
  const auto& table = app.handle().core()->page_menus;
  // Taken before the foreign calls, because the table already counts what the proper page built.
  // The reference above lets the last check read the table as it is then.
  const std::size_t before = table.count("main");
  const std::string foreign = "http://127.0.0.1:47330/index.html";
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"plugin:menu|new", Json::object({{"kind", "Menu"}, {"options", job_menu()}})},
           {"plugin:menu|popup", Json::object({{"rid", Json(menu)}})},
           {"plugin:tray|new", Json::object({{"options", Json::object({{"id", "forged"}})}})},
       }) {
    SCOPED_TRACE(command);
    // Calls call_command directly, because call() would fill in the window's own address.
    EXPECT_FALSE(call_command(app, "main", foreign, command, args));
  }
  EXPECT_TRUE(app.backend->page_popups.empty());
  EXPECT_TRUE(app.backend->page_trays.empty());
  EXPECT_EQ(table.count("main"), before);
}

TEST_F(PageMenusTest, AcceleratorsFollowTheMenuBarsGrammar) {
  const auto item = make("MenuItem", Json::object({{"text", "Go"}}));
  const unsigned ctrl = static_cast<unsigned>(Modifier::control);
  const unsigned shift = static_cast<unsigned>(Modifier::shift);
  // The three refused texts fail in different ways: a key name that isn't known, nothing after the
  // plus sign, and a modifier where the key should be.
  struct Case {
    const char* text;
    std::optional<Shortcut> parsed;  // none: refused
  } cases[] = {
      {"CmdOrCtrl+Shift+K", Shortcut{ctrl | shift, "K"}},
      {"Ctrl+F5", Shortcut{ctrl, "F5"}},
      {"Ctrl+Banana", std::nullopt},
      {"Shift+", std::nullopt},
      {"Ctrl+Ctrl", std::nullopt},
  };
  // The item is put into a menu because its accelerator is read back from what a popup shows.
  const auto menu = make("Menu", Json::object({{"items", Json::array({Json(item)})}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto answer =
        call("plugin:menu|set_accelerator", Json::object({{"rid", item}, {"accelerator", c.text}}));
    // The same text goes through the shared parser as well, so that the page command is held to
    // the same verdict and, on a refusal, to the same message.
    const auto expected = parse_accelerator(c.text);
    ASSERT_EQ(bool(answer), bool(c.parsed));
    ASSERT_EQ(bool(expected), bool(c.parsed));
    if (!c.parsed) {
      EXPECT_EQ(answer.error().message, expected.error().message);
      // And a new item with it is not made at all.
      EXPECT_FALSE(call("plugin:menu|new",
                        Json::object({{"kind", "MenuItem"},
                                      {"options", Json::object({{"accelerator", c.text}})}})));
      continue;
    }
    ok("plugin:menu|popup", Json::object({{"rid", menu}}));
    // Each accepted case opens one more popup, so the newest one has the accelerator just set.
    EXPECT_EQ(app.backend->page_popups.back().menu[0].accelerator, c.parsed);
  }
  // A refused accelerator leaves the one before.
  EXPECT_EQ(app.backend->page_popups.back().menu[0].accelerator, (Shortcut{ctrl, "F5"}));
  // A null accelerator is not a parse error: it takes the shortcut off the item, as the next popup
  // shows.
  ok("plugin:menu|set_accelerator", Json::object({{"rid", item}, {"accelerator", nullptr}}));
  ok("plugin:menu|popup", Json::object({{"rid", menu}}));
  EXPECT_FALSE(app.backend->page_popups.back().menu[0].accelerator);
}

TEST_F(PageMenusTest, ChoosingAnItemReachesOnlyThatPage) {
  // Collects what the shell's own menu handler hears. It must stay empty, since a page's menu
  // items report to the page.
  std::vector<std::string> shell_heard;
  app.handle().on_menu_event(
      [&](const AppHandle&, const MenuEvent& e) { shell_heard.push_back(e.id); });
  const auto menu = make("Menu", job_menu());
  ok("plugin:menu|popup", Json::object({{"rid", menu}}));
  // The splash screen may already have run scripts, so the test compares the number and doesn't
  // expect an empty list.
  const auto splash_before = scripts("splashscreen").size();

  ASSERT_TRUE(app.backend->click_page_popup_item("main", "Open Job"));
  EXPECT_TRUE(page_heard(kPageMenuEvent, "\"open\""));
  // A disabled item says nothing; a check item flips and says so.
  ASSERT_TRUE(app.backend->click_page_popup_item("main", "Archive"));
  EXPECT_FALSE(page_heard(kPageMenuEvent, "\"archive\""));
  ASSERT_TRUE(app.backend->click_page_popup_item("main", "Pinned"));
  EXPECT_TRUE(page_heard(kPageMenuEvent, "\"pin\""));
  const Json pin = ok("plugin:menu|get", Json::object({{"rid", menu}, {"id", "pin"}}));
  // "pin" was described as checked, so one click turns it off. The page reads the new state from
  // the resource itself, which shows that the flip isn't limited to the popup.
  EXPECT_EQ(ok("plugin:menu|is_checked", Json::object({{"rid", *pin.find("rid")}})), Json(false));

  EXPECT_TRUE(shell_heard.empty());
  EXPECT_EQ(scripts("splashscreen").size(), splash_before);
}

TEST_F(PageMenusTest, WindowMenuReplacesTheBarAndGivesItBack) {
  const auto menu = make("Menu", job_menu());
  // The answer is the menu that was set before. It is null here because this window had none from
  // a page.
  EXPECT_EQ(ok("plugin:menu|set_as_window_menu", Json::object({{"rid", menu}})), Json());
  ASSERT_TRUE(app.backend->page_menu_bars.count("main"));
  EXPECT_EQ(app.backend->page_menu_bars["main"].menu.size(), 4u);
  // A window menu belongs to the window that set it, so the other window gets no entry.
  EXPECT_FALSE(app.backend->page_menu_bars.count("splashscreen"));
  // Changes show at once.
  const Json open = ok("plugin:menu|get", Json::object({{"rid", menu}, {"id", "open"}}));
  // The menu isn't set again after this change: a bar on show has to be updated when one of its
  // items changes.
  ok("plugin:menu|set_text", Json::object({{"rid", *open.find("rid")}, {"text", "Open It"}}));
  EXPECT_EQ(app.backend->page_menu_bars["main"].menu[0].text, "Open It");
  ASSERT_TRUE(app.backend->click_page_bar_item("main", "Open It"));
  EXPECT_TRUE(page_heard(kPageMenuEvent, "\"open\""));

  // A null id gives the window its former bar back and answers with the id of the menu taken off.
  EXPECT_EQ(ok("plugin:menu|set_as_window_menu", Json::object({{"rid", nullptr}})), Json(menu));
  EXPECT_FALSE(app.backend->page_menu_bars.count("main"));

  // The application menu shows in every window and reports to the page that built it.
  ok("plugin:menu|set_as_app_menu", Json::object({{"rid", menu}}));
  ASSERT_TRUE(app.backend->page_menu_bars.count("splashscreen"));
  // The bar is shown in one window but owned by another. The owner decides which page hears the
  // clicks.
  EXPECT_EQ(app.backend->page_menu_bars["splashscreen"].owner, "main");
  // Freeing the menu takes it off every bar.
  ok("plugin:resources|close", Json::object({{"rid", menu}}));
  EXPECT_TRUE(app.backend->page_menu_bars.empty());
}

TEST_F(PageMenusTest, AMenuBarTheWindowCannotShowChangesNothing) {
  // The two menus differ in size, four entries against none, so the size of the bar tells which
  // one is showing.
  const auto first = make("Menu", job_menu());
  const auto second = make("Menu", Json::object({}));
  ok("plugin:menu|set_as_window_menu", Json::object({{"rid", first}}));
  // Marked after the first menu is in place, so that the later commands fail with a working bar
  // still there to be kept.
  app.backend->windows_without_menu_bar.insert("main");
  for (const char* command : {"plugin:menu|set_as_window_menu", "plugin:menu|set_as_app_menu"}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(call(command, Json::object({{"rid", second}})));
    EXPECT_EQ(app.backend->page_menu_bars["main"].menu.size(), 4u);
    // The application menu is all or nothing: main can't show it, so the splash screen, which
    // could, doesn't get it either.
    EXPECT_FALSE(app.backend->page_menu_bars.count("splashscreen"));
  }
  // The answer names the first menu, so the record of what is set wasn't moved on by the refused
  // commands.
  EXPECT_EQ(ok("plugin:menu|set_as_window_menu", Json::object({{"rid", nullptr}})), Json(first));
}

TEST_F(PageMenusTest, ANewDocumentFreesWhatTheOldOneBuilt) {
  const auto menu = make("Menu", job_menu());
  const auto theirs = make("Menu", Json::object({}), "splashscreen");
  ok("plugin:menu|set_as_window_menu", Json::object({{"rid", menu}}));
  // The menu is used twice, by the window's bar and by the tray item, so replacing the page has to
  // clear both places as well as the resources.
  const Json tray = ok("plugin:tray|new",
                       Json::object({{"options", Json::object({{"id", "jobs"}, {"menu", menu}})}}));
  ASSERT_EQ(app.backend->page_trays.size(), 1u);

  // Stands for a new document loading in the window. The label stays the same, so ownership has to
  // end with the document and not with the window.
  app.backend->replace_page("main");
  EXPECT_TRUE(app.backend->page_menu_bars.empty());
  EXPECT_TRUE(app.backend->page_trays.empty());
  EXPECT_EQ(app.handle().core()->page_menus.count("main"), 0u);
  // A tray answer is an array with the resource id first. Both old ids must be dead for the new
  // document, although it has the same label and address.
  for (const auto& rid : {Json(menu), tray.as_array()[0]}) {
    auto answer = call("plugin:resources|close", Json::object({{"rid", rid}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "resource not found");
  }
  // The tray id is free again, and the other window's page keeps its own.
  ok("plugin:tray|new", Json::object({{"options", Json::object({{"id", "jobs"}})}}));
  // An empty list is the proper answer for a menu without entries; a freed one would have been
  // refused.
  EXPECT_EQ(ok("plugin:menu|items", Json::object({{"rid", theirs}}), "splashscreen"),
            Json(Json::Array{}));
  // A window that closes takes its page's resources too.
  app.backend->raise_window_event("splashscreen", WindowEvent::Kind::destroyed);
  EXPECT_EQ(app.handle().core()->page_menus.count("splashscreen"), 0u);
}

TEST_F(PageMenusTest, ResourcesAreBoundedPerWindowAndFreedOneByOne) {
  std::uint64_t first = 0;
  // Fills the allowance exactly, so the next request is the first one over it. The first id is
  // kept to be freed later.
  for (std::size_t i = 0; i < kMaxPageMenuResources; ++i) {
    const auto rid = make("MenuItem", Json::object({{"text", "x"}}));
    if (i == 0) first = rid;
    ASSERT_NE(rid, 0u);
  }
  auto over =
      call("plugin:menu|new", Json::object({{"kind", "MenuItem"}, {"options", Json::object({})}}));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "too many menu resources");
  // Another window has its own allowance; a freed one makes room.
  EXPECT_NE(make("MenuItem", Json::object({}), "splashscreen"), 0u);
  // Freeing a single item is enough for one more to be made, so the limit counts live resources
  // and not those ever created.
  ok("plugin:resources|close", Json::object({{"rid", first}}));
  EXPECT_NE(make("MenuItem", Json::object({})), 0u);
}

TEST_F(PageMenusTest, ARefusedDescriptionLeavesNothingBehind) {
  const auto before = app.handle().core()->page_menus.count("main");
  // Each list has a good entry before the bad one: a wrong accelerator, a predefined item that is
  // refused, and an id nobody has. In the second list a whole submenu comes first. Whatever was
  // made before the refusal has to be freed again.
  for (const Json& items : {
           Json::array({Json::object({{"text", "Fine"}}),
                        Json::object({{"text", "Bad"}, {"accelerator", "Ctrl+Banana"}})}),
           Json::array({Json::object({{"text", "Sub"},
                                      {"items", Json::array({Json::object({{"text", "Deep"}})})}}),
                        Json::object({{"item", "Services"}})}),
           Json::array({Json::object({{"text", "Fine"}}), Json(987654)}),
       }) {
    SCOPED_TRACE(items.dump());
    EXPECT_FALSE(
        call("plugin:menu|new",
             Json::object({{"kind", "Menu"}, {"options", Json::object({{"items", items}})}})));
    // Comparing after each round shows which description left something behind; leftovers would
    // also use up the window's allowance.
    EXPECT_EQ(app.handle().core()->page_menus.count("main"), before);
  }
}

TEST_F(PageMenusTest, IconsAreImageResourcesOfABoundedSize) {
  auto image = [&](int width, int height) {
    // Four values for each pixel, so the 2 by 3 image needs 24 of them.
    Json::Array rgba(static_cast<std::size_t>(width * height * 4), Json(255));
    return ok(
        "plugin:image|new",
        Json::object({{"rgba", Json(std::move(rgba))}, {"width", width}, {"height", height}}));
  };
  const auto item = make("MenuItem", Json::object({{"text", "Route"}}));
  const auto menu = make("Menu", Json::object({{"items", Json::array({Json(item)})}}));
  // The wide image is one pixel over the limit on one side and one pixel high, so its side length
  // is what gets it refused, not its area. The image itself can be made; the limit applies when it
  // is used as an icon. The last case is a live resource of this window, but of another kind.
  struct Case {
    Json icon;
    bool accepted;
  } cases[] = {
      {image(2, 3), true},
      {image(kMaxPageIconSide + 1, 1), false},
      {Json(987654), false},  // no such image
      {Json(menu), false},    // not an image
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon.dump());
    EXPECT_EQ(bool(call("plugin:menu|set_icon", Json::object({{"rid", item}, {"icon", c.icon}}))),
              c.accepted);
  }
  ok("plugin:menu|popup", Json::object({{"rid", menu}}));
  // The accepted icon came first and three refused ones followed, so finding 2 by 3 here also
  // shows that a refusal keeps the icon that was set.
  const auto& shown = app.backend->page_popups.back().menu[0];
  ASSERT_TRUE(shown.icon);
  EXPECT_EQ(shown.icon->size.width, 2);
  EXPECT_EQ(shown.icon->size.height, 3);
}

TEST_F(PageMenusTest, AFreedItemLeavesItsMenus) {
  const auto item = make("MenuItem", Json::object({{"id", "gone"}}));
  // One item may sit in several parents at once, here a menu and a submenu. Freeing it has to take
  // it out of both, or they would hold an id that no longer exists.
  const auto a = make("Menu", Json::object({{"items", Json::array({Json(item)})}}));
  const auto b = make("Submenu", Json::object({{"items", Json::array({Json(item)})}}));
  ok("plugin:resources|close", Json::object({{"rid", item}}));
  EXPECT_TRUE(item_ids(a).empty());
  EXPECT_TRUE(item_ids(b).empty());
}

TEST_F(PageMenusTest, PageTrayItemsStandBesideTheShells) {
  const auto menu = make("Menu", job_menu());
  // This id is the one the shell uses for its own tray further down. The page is refused it
  // already here, before this test creates that tray.
  auto refused =
      call("plugin:tray|new", Json::object({{"options", Json::object({{"id", "main-tray"}})}}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(app.backend->page_trays.empty());

  const Json made =
      ok("plugin:tray|new",
         Json::object(
             {{"options", Json::object({{"id", "jobs"}, {"tooltip", "Jobs"}, {"menu", menu}})}}));
  ASSERT_TRUE(made.is_array());
  const std::uint64_t rid = *made.as_array()[0].as_uint64();
  // The lookup answers with the bare id, unlike the creation, which answers with an array.
  EXPECT_EQ(ok("plugin:tray|get_by_id", Json::object({{"id", "jobs"}})), Json(rid));
  ASSERT_TRUE(app.backend->page_trays.count(rid));
  EXPECT_EQ(app.backend->page_trays[rid].settings.item.tooltip, "Jobs");
  EXPECT_EQ(app.backend->page_trays[rid].settings.item.menu.size(), 4u);
  ok("plugin:tray|set_tooltip", Json::object({{"rid", rid}, {"tooltip", "Open jobs"}}));
  EXPECT_EQ(app.backend->page_trays[rid].settings.item.tooltip, "Open jobs");
  // A tray id can be used once at a time, so a second item named "jobs" is refused while the first
  // one lives.
  EXPECT_FALSE(
      call("plugin:tray|new", Json::object({{"options", Json::object({{"id", "jobs"}})}})));

  std::vector<std::string> shell_heard;
  app.handle().on_menu_event(
      [&](const AppHandle&, const MenuEvent& e) { shell_heard.push_back(e.id); });
  TraySettings shells_own;
  shells_own.id = "main-tray";
  // The shell's tray handler writes to the same list as its menu handler, so one check at the end
  // covers both ways an event could reach the shell.
  ASSERT_TRUE(app.handle().create_tray(shells_own, [&](const TrayIcon& tray, const TrayIconEvent&) {
    shell_heard.push_back(tray.id());
  }));
  ASSERT_TRUE(app.backend->click_page_tray_item(rid, "Open Job"));
  EXPECT_TRUE(page_heard(kPageMenuEvent, "\"open\""));
  // A default event is a left click with the button up, as the expected payload shows. The payload
  // is compared as text, so the order of its keys counts too.
  app.backend->raise_page_tray_event(rid, TrayIconEvent{});
  EXPECT_TRUE(page_heard(kPageTrayEvent,
                         R"({"id":"jobs","type":"Click","button":"Left","buttonState":"Up"})"));
  EXPECT_TRUE(shell_heard.empty());
  EXPECT_EQ(app.backend->trays.count("jobs"), 0u);  // not one of the shell's trays

  EXPECT_EQ(ok("plugin:tray|remove_by_id", Json::object({{"id", "jobs"}})), Json(true));
  EXPECT_TRUE(app.backend->page_trays.empty());
  // Looking up an id that is gone succeeds with null; it isn't an error.
  EXPECT_EQ(ok("plugin:tray|get_by_id", Json::object({{"id", "jobs"}})), Json());
}

TEST_F(PageMenusTest, TrayIconFolderStaysInTheUsersCache) {
  const std::string cache = app.handle().user_folder(UserFolder::cache);
  struct Case {
    std::string path;
    bool accepted;
  } cases[] = {
      {cache + "/tarn-icons", true}, {cache + "/a/../b", true}, {cache + "/../elsewhere", false},
      {cache + "-other", false},     {"/tmp", false},           {"relative/icons", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(bool(call("plugin:tray|set_temp_dir_path", Json::object({{"path", c.path}}))),
              c.accepted);
  }
}

}  // namespace
}  // namespace tarn
