/*
 * Registers the commands a page can call and adapts each one to a Result<Json> answer. A window
 * command goes through window_command, which finds the window by the label in the PageCall, runs
 * the operation on it and lets a small adapter turn the outcome into Json. The other handlers use
 * application state or swap windows directly. State is looked up when a command is called, so
 * missing state shows as an error on that call, not at registration.
 */
#include "bridge/dispatcher.hpp"

#include "bridge/menu_state_payload.hpp"
#include "deep_links/pending_deep_link.hpp"
#include "lib/handover.hpp"
#include "menus/menu_state.hpp"

namespace tarn {
namespace {

// For example, "items" and "set_menu_state" give "state not managed for field `items` on command
// `set_menu_state`".
std::string state_missing(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" +
         std::string(command) + "`";
}

// ---- Window commands: tasks on the async runtime, operations on the main thread ----

// The window of the calling page.
Result<Window> caller_window(const AppHandle& app, const PageCall& call) {
  auto window = app.get_window(call.window_label);
  if (!window) return Error{"window not found: " + call.window_label};
  return *window;
}

// Success without a value becomes a default Json, so the command still has an answer to send.
Result<Json> done_or_error(Result<void> done) {
  if (!done) return done.error();
  return Json();
}

Result<Json> value_or_error(Result<bool> value) {
  if (!value) return value.error();
  return Json(value.value());
}

// A window command: the operation on the caller's window, run as a task of the async runtime.
template <class Operation>
CommandHandler window_command(Operation operation) {
  // The operation is captured by value because the handler outlives this call; a reference to the
  // parameter would dangle.
  return [operation](const AppHandle& app, const PageCall& call) -> Result<Json> {
    auto window = caller_window(app, call);
    if (!window) return window.error();
    return operation(window.value());
  };
}

// ---- Synchronous commands ----

Result<Json> set_menu_state(const AppHandle& app, const PageCall& call) {
  // Decoding comes first, so a bad payload is reported as such even when the state is missing, and
  // leaves the menu untouched.
  auto decoded = decode_set_menu_state_args(call.args);
  if (!decoded) return decoded.error();
  auto items = app.try_state<MenuItemsState>();
  if (!items) return Error{state_missing("items", "set_menu_state")};
  apply_menu_state(*items, decoded.value());
  return Json();
}

Result<Json> frontend_ready(const AppHandle& app, const PageCall&) {
  swap_to_main(app);
  return Json();
}

Result<Json> get_pending_deep_link(const AppHandle& app, const PageCall&) {
  auto pending = app.try_state<PendingDeepLinkState>();
  if (!pending) return Error{state_missing("state", "get_pending_deep_link")};
  auto url = pending->take();
  // No waiting link is an ordinary outcome, answered with an empty Json; only missing state is an
  // error.
  return url ? Json(*url) : Json();
}

}  // namespace

void add_shell_commands(CommandTable& commands) {
  commands.add("window_minimize",
               window_command([](const Window& w) { return done_or_error(w.minimize()); }),
               RunsOn::worker);
  commands.add("window_toggle_maximize",
               window_command([](const Window& w) { return value_or_error(w.toggle_maximize()); }),
               RunsOn::worker);
  commands.add("window_is_maximized",
               window_command([](const Window& w) { return value_or_error(w.is_maximized()); }),
               RunsOn::worker);
  // The page's close hides its window; it stays alive with its page.
  commands.add("window_close",
               window_command([](const Window& w) { return done_or_error(w.hide()); }),
               RunsOn::worker);
  commands.add("window_start_dragging",
               window_command([](const Window& w) { return done_or_error(w.start_dragging()); }),
               RunsOn::worker);
  commands.add("set_menu_state", &set_menu_state);
  commands.add("frontend_ready", &frontend_ready);
  commands.add("get_pending_deep_link", &get_pending_deep_link);
}

}  // namespace tarn
