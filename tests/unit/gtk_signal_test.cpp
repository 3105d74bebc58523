// Signal handlers as C++ callables: called with the signal's parameters, freed exactly once by
// GLib, and disconnected by their scope, their instance or their owner, whichever goes first.
// The instance is a GSimpleAction, whose "activate" needs no display.

#include "platform/gtk/gtk_signal.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn::gtk {
namespace {

// Counts the copies of a handler's state that exist, so that a leak or a double free shows.
struct Alive {
  explicit Alive(int& count) : count(&count) { ++*this->count; }
  Alive(const Alive& other) : count(other.count) { ++*count; }
  Alive& operator=(const Alive&) = delete;
  ~Alive() { --*count; }
  int* count;
};

// GLib's warnings and criticals about signals (a disconnect of a handler that is gone, say).
class GObjectComplaints {
 public:
  GObjectComplaints() {
    handler_ = g_log_set_handler(
        "GLib-GObject", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
          static_cast<std::vector<std::string>*>(data)->push_back(message);
        },
        &messages_);
  }
  ~GObjectComplaints() { g_log_remove_handler("GLib-GObject", handler_); }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  guint handler_ = 0;
  std::vector<std::string> messages_;
};

GSimpleAction* new_action() {
  return g_simple_action_new("act", nullptr);
}

void activate(GSimpleAction* action) {
  g_action_activate(G_ACTION(action), nullptr);
}

TEST(GtkSignal, HandlerGetsTheInstanceAndIsFreedWithIt) {
  int alive = 0;
  int calls = 0;
  GSimpleAction* action = new_action();
  connect_signal(action, "activate",
                 [&calls, action, state = Alive(alive)](GSimpleAction* instance, GVariant*) {
                   EXPECT_EQ(instance, action);
                   ++calls;
                 });
  EXPECT_EQ(alive, 1);
  activate(action);
  activate(action);
  EXPECT_EQ(calls, 2);
  g_object_unref(action);
  EXPECT_EQ(alive, 0);
}

TEST(GtkSignal, ScopeDisconnectsAndFreesItsHandlers) {
  GObjectComplaints complaints;
  int alive = 0;
  int calls = 0;
  GSimpleAction* action = new_action();
  {
    SignalScope scope;
    scope.connect(action, "activate",
                  [&calls, state = Alive(alive)](GSimpleAction*, GVariant*) { ++calls; });
    activate(action);
    EXPECT_EQ(calls, 1);
  }
  EXPECT_EQ(alive, 0);
  activate(action);
  EXPECT_EQ(calls, 1);
  g_object_unref(action);
  EXPECT_TRUE(complaints.messages().empty());
}

TEST(GtkSignal, ScopeOutlivingItsInstancesIsQuiet) {
  GObjectComplaints complaints;
  int alive = 0;
  SignalScope scope;
  GSimpleAction* finalized = new_action();
  GSimpleAction* emptied = new_action();
  scope.connect(finalized, "activate", [state = Alive(alive)](GSimpleAction*, GVariant*) {});
  scope.connect(emptied, "activate", [state = Alive(alive)](GSimpleAction*, GVariant*) {});
  g_object_unref(finalized);
  g_signal_handlers_destroy(emptied);  // alive, its handlers gone (as in a widget's dispose)
  EXPECT_EQ(alive, 0);
  scope.disconnect_all();
  g_object_unref(emptied);
  EXPECT_TRUE(complaints.messages().empty());
}

// A window's record goes from inside its own "destroy" handler: the running handler's state
// lasts until it returns, and is freed once.
TEST(GtkSignal, HandlerMayEndItsOwnScope) {
  GObjectComplaints complaints;
  int alive = 0;
  int calls = 0;
  GSimpleAction* action = new_action();
  auto scope = std::make_unique<SignalScope>();
  scope->connect(action, "activate",
                 [&scope, &calls, state = Alive(alive)](GSimpleAction*, GVariant*) {
                   scope.reset();
                   ++*state.count;  // still there
                   --*state.count;
                   ++calls;
                 });
  activate(action);
  EXPECT_EQ(scope, nullptr);
  EXPECT_EQ(alive, 0);
  activate(action);
  EXPECT_EQ(calls, 1);
  g_object_unref(action);
  EXPECT_TRUE(complaints.messages().empty());
}

TEST(GtkSignal, HandlerWhileOwnerGoesWithTheOwner) {
  int alive = 0;
  int calls = 0;
  GSimpleAction* action = new_action();
  GSimpleAction* owner = new_action();
  connect_signal_while(action, "activate", owner,
                       [&calls, state = Alive(alive)](GSimpleAction*, GVariant*) { ++calls; });
  activate(action);
  EXPECT_EQ(calls, 1);
  g_object_unref(owner);
  EXPECT_EQ(alive, 0);
  activate(action);
  EXPECT_EQ(calls, 1);
  g_object_unref(action);
}

struct Window {
  std::string label;
};

struct Handlers {
  std::vector<std::string> seen;
  void on_activate(Window& window, GSimpleAction*, GVariant*) { seen.push_back(window.label); }
};

TEST(GtkSignal, MethodHandlerGetsItsTarget) {
  Handlers handlers;
  Window main{"main"}, other{"other"};
  GSimpleAction* action = new_action();
  {
    SignalScope scope;
    scope.connect(action, "activate", &handlers, &Handlers::on_activate, main);
    scope.connect(action, "activate", &handlers, &Handlers::on_activate, other);
    activate(action);
  }
  activate(action);
  EXPECT_EQ(handlers.seen, (std::vector<std::string>{"main", "other"}));
  g_object_unref(action);
}

}  // namespace
}  // namespace tarn::gtk
