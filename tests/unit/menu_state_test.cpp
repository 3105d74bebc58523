// Which menu items a signed-in user may use: permission matching and the recompute of the
// thirteen gated items.

#include "menus/menu_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarn {
namespace {

// What a menu item's native side was asked to do; it can refuse every change.
struct Recorder {
  // One entry per request, in order: the size counts the requests and back() is the latest value
  // asked for.
  std::vector<bool> calls;
  bool refuses = false;
};

// The callback holds its own shared_ptr to the recorder, so the recorder lives at least as long as
// the callback, and the test can read the calls through its own copy.
std::shared_ptr<MenuItem> recorded_item(const std::string& id,
                                        const std::shared_ptr<Recorder>& recorder) {
  return std::make_shared<MenuItem>(id, [recorder](const std::string&, bool enabled) {
    // Recorded before the refusal is decided, so a refused change still shows up in calls. The
    // failing-item test depends on this order.
    recorder->calls.push_back(enabled);
    if (recorder->refuses) return Result<void>(Error{"the menu item refused the change"});
    return Result<void>();
  });
}

// The gated items that need a session but no permission. The other eight each stay off until a
// payload carries their permission.
const std::set<std::string> kSignedInOnly = {"preferences", "find", "command_palette",
                                             "toggle_sidebar", "go_dashboard"};

// A registry holding all fifteen items: "about_app", "check_updates" and the gated ones.
struct Registry {
  // Items whose id is in failing refuse every change; the default empty set makes them all accept.
  explicit Registry(const std::set<std::string>& failing = {}) {
    std::vector<std::string> ids = {"about_app", "check_updates"};
    for (const auto id : GATED_MENU_IDS) ids.emplace_back(id);
    for (const auto& id : ids) {
      auto recorder = std::make_shared<Recorder>();
      recorder->refuses = failing.count(id) > 0;
      // Kept under the same id as the item, so a test can still read the calls after it removes or
      // nulls the entry in state.
      recorded[id] = recorder;
      handles[id] = recorded_item(id, recorder);
      state.items[id] = handles[id];
    }
  }
  void apply(bool logged_in, std::vector<std::string> permissions) {
    apply_menu_state(state, MenuStatePayload{logged_in, std::move(permissions)});
  }
  // The last value each gated item was given; a gated item never called is a failure.
  std::set<std::string> enabled() const {
    // Built from what was asked, not from what the item accepted, so a refusing item that was
    // asked to turn on counts as on. An item with no calls adds a non-fatal failure and is left
    // out, and the loop goes on to report the rest.
    std::set<std::string> on;
    for (const auto id : GATED_MENU_IDS) {
      const auto& calls = recorded.at(std::string(id))->calls;
      if (calls.empty()) {
        ADD_FAILURE() << id << " was not recomputed";
      } else if (calls.back()) {
        on.insert(std::string(id));
      }
    }
    return on;
  }
  // These two ids sit in the registry but outside GATED_MENU_IDS, so a recompute must not call
  // them at all, not even with the value they already have.
  void expect_untouched_extras() const {
    EXPECT_THAT(recorded.at("about_app")->calls, ::testing::IsEmpty());
    EXPECT_THAT(recorded.at("check_updates")->calls, ::testing::IsEmpty());
  }

  MenuItemsState state;
  std::map<std::string, std::shared_ptr<Recorder>> recorded;
  std::map<std::string, std::shared_ptr<MenuItem>> handles;
};

// Works on a copy of the shared set, so one case's additions never reach another.
std::set<std::string> signed_in_plus(std::initializer_list<const char*> extra) {
  auto ids = kSignedInOnly;
  ids.insert(extra.begin(), extra.end());
  return ids;
}

// An entry grants the wanted permission when it equals it or continues it with a colon.
// "jobs.read:" passes with nothing after the colon, while "jobs.reader" fails because the next
// character is "r". Case and spaces count, and a prefix such as "x:" does not match.
TEST(PermissionGrants, MatchesExactOrQualifiedEntriesOnly) {
  struct Case {
    std::vector<std::string> held;
    const char* wanted;
    bool granted;
  };
  const Case cases[] = {
      {{"jobs.read"}, "jobs.read", true},
      {{"jobs.read:own"}, "jobs.read", true},
      {{"jobs.read:"}, "jobs.read", true},
      {{"customers.read", "jobs.read"}, "jobs.read", true},
      {{"jobs.read", "jobs.read"}, "jobs.read", true},
      {{}, "jobs.read", false},
      {{"jobs.reader"}, "jobs.read", false},
      {{"jobs.read.all"}, "jobs.read", false},
      {{"jobs.rea"}, "jobs.read", false},
      {{"jobs.rea:d"}, "jobs.read", false},
      {{"Jobs.read"}, "jobs.read", false},
      {{"JOBS.READ:own"}, "jobs.read", false},
      {{" jobs.read"}, "jobs.read", false},
      {{"jobs.read "}, "jobs.read", false},
      {{":jobs.read"}, "jobs.read", false},
      {{"x:jobs.read"}, "jobs.read", false},
      {{"jobs.create"}, "jobs.read", false},
      {{"jobs.read"}, "jobs.create", false},
      {{""}, "jobs.read", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.held) + " -> " + c.wanted);
    EXPECT_EQ(permission_grants(c.held, c.wanted), c.granted);
  }
}

TEST(MenuState, RecomputesTheGatedItemsFromThePayload) {
  const std::vector<std::string> all_permissions = {
      "jobs.create", "customers.create", "estimates.create", "invoices.create",
      "jobs.read",   "scheduling.read",  "customers.read",   "invoices.read"};
  // Taken from GATED_MENU_IDS rather than listed by hand, so a new gated item that none of the
  // eight permissions enables fails the "each permission" case.
  std::set<std::string> all_gated;
  for (const auto id : GATED_MENU_IDS) all_gated.insert(std::string(id));

  struct Case {
    const char* name;
    bool logged_in;
    std::vector<std::string> permissions;
    std::set<std::string> enabled;
  };
  const Case cases[] = {
      {"signed in, no permissions", true, {}, kSignedInOnly},
      {"jobs.read", true, {"jobs.read"}, signed_in_plus({"go_jobs"})},
      {"qualified", true, {"jobs.read:assigned"}, signed_in_plus({"go_jobs"})},
      {"empty qualifier", true, {"jobs.read:"}, signed_in_plus({"go_jobs"})},
      {"look-alikes",
       true,
       {"jobs.reader", "jobs.read.all", "jobs.rea", "Jobs.read"},
       kSignedInOnly},
      {"jobs.create", true, {"jobs.create"}, signed_in_plus({"new_job"})},
      {"duplicates",
       true,
       {"invoices.read", "invoices.read", "invoices.read:x"},
       signed_in_plus({"go_invoices"})},
      {"each permission", true, all_permissions, all_gated},
      {"signed out with everything", false, all_permissions, {}},
      {"signed out with nothing", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry for each case starts the call counts at zero. The size check below then
    // proves that one payload sets each gated item exactly once, whether the value is true or
    // false and even when permissions repeat.
    Registry registry;
    registry.apply(c.logged_in, c.permissions);
    EXPECT_EQ(registry.enabled(), c.enabled);
    for (const auto id : GATED_MENU_IDS) {
      EXPECT_EQ(registry.recorded.at(std::string(id))->calls.size(), 1u) << id;
    }
    registry.expect_untouched_extras();
  }
}

TEST(MenuState, LaterPayloadReplacesTheEarlierOne) {
  Registry registry;
  registry.apply(true, {"jobs.read", "jobs.create", "invoices.read"});
  EXPECT_EQ(registry.enabled(), signed_in_plus({"go_jobs", "new_job", "go_invoices"}));

  // The same registry is reused, so calls pile up and enabled() reads the newest. Dropping two
  // permissions must send an explicit false to new_job and go_invoices, or their earlier true
  // would still be the last value.
  registry.apply(true, {"jobs.read"});
  EXPECT_EQ(registry.enabled(), signed_in_plus({"go_jobs"}));

  // The permission is still in the payload, but being signed out overrides it and turns off even
  // the items that need none.
  registry.apply(false, {"jobs.read"});
  EXPECT_THAT(registry.enabled(), ::testing::IsEmpty());

  registry.apply(true, {});
  EXPECT_EQ(registry.enabled(), kSignedInOnly);
  registry.expect_untouched_extras();
}

TEST(MenuState, AFailingItemDoesNotStopTheOthers) {
  for (const auto failing : {"preferences", "go_jobs", "go_invoices"}) {
    SCOPED_TRACE(failing);
    Registry registry({failing});
    registry.apply(true, {"jobs.read", "invoices.read"});
    // The full set is expected, the refusing item included, because its request was recorded
    // before it returned the error.
    EXPECT_EQ(registry.enabled(), signed_in_plus({"go_jobs", "go_invoices"}));
    EXPECT_EQ(registry.recorded.at(failing)->calls.size(), 1u);  // asked once, not retried
    registry.expect_untouched_extras();
  }
}

TEST(MenuState, ItemsMissingFromTheRegistryAreSkipped) {
  MenuItemsState empty;
  apply_menu_state(empty, MenuStatePayload{true, {"jobs.read"}});
  // A lookup that inserts missing keys, as operator[] on a map does, would leave entries behind
  // here.
  EXPECT_TRUE(empty.items.empty());

  Registry registry;
  // Two ways for an item to be missing: no entry at all, and an entry holding a null pointer. Both
  // must be passed over without stopping the recompute.
  registry.state.items.erase("preferences");
  registry.state.items["go_jobs"] = nullptr;
  registry.apply(true, {"jobs.read", "jobs.create"});
  // Read straight from the recorders, since enabled() would report a failure for the two items
  // that were rightly never called.
  EXPECT_THAT(registry.recorded.at("preferences")->calls, ::testing::IsEmpty());
  EXPECT_THAT(registry.recorded.at("go_jobs")->calls, ::testing::IsEmpty());
  // Comparing the whole vector checks the value and the count together: one call, with true.
  // new_job needs its permission and find only the session, so both kinds still work beside the
  // gaps.
  EXPECT_EQ(registry.recorded.at("new_job")->calls, std::vector<bool>{true});
  EXPECT_EQ(registry.recorded.at("find")->calls, std::vector<bool>{true});
}

}  // namespace
}  // namespace tarn
