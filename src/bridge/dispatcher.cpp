#include "bridge/dispatcher.hpp"

#include <map>

#include "bridge/menu_state_payload.hpp"
#include "deep_links/pending_deep_link.hpp"
#include "lib/handover.hpp"
#include "menus/menu_state.hpp"

namespace tarn {
namespace {

std::string state_missing(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" +
         std::string(command) + "`";
}

// ---- Window commands: tasks on the async runtime, operations on the main thread ----

using WindowTask = Result<Json> (*)(const Window&);

Result<Json> minimize(const Window& w) {
  if (auto done = w.minimize(); !done) return done.error();
  return Json();
}

Result<Json> toggle_maximize(const Window& w) {
  auto maximized = w.toggle_maximize();
  if (!maximized) return maximized.error();
  return Json(maximized.value());
}

Result<Json> is_maximized(const Window& w) {
  auto maximized = w.is_maximized();
  if (!maximized) return maximized.error();
  return Json(maximized.value());
}

Result<Json> close(const Window& w) {
  // The page's close hides its window; it stays alive with its page.
  if (auto done = w.hide(); !done) return done.error();
  return Json();
}

Result<Json> start_dragging(const Window& w) {
  if (auto done = w.start_dragging(); !done) return done.error();
  return Json();
}

void spawn_window_task(const AppHandle& app, PageCall& call, WindowTask task) {
  auto owned = std::make_shared<PageCall>(std::move(call));
  app.spawn([app, owned, task] {
    auto window = app.get_window(owned->window_label);
    if (!window) {
      owned->responder.reject("window not found: " + owned->window_label);
      return;
    }
    owned->responder.answer(task(*window));
  });
}

// ---- Synchronous commands ----

void set_menu_state(const AppHandle& app, PageCall& call) {
  auto decoded = decode_set_menu_state_args(call.args);
  if (!decoded) {
    call.responder.reject(decoded.error().message);
    return;
  }
  auto items = app.try_state<MenuItemsState>();
  if (!items) {
    call.responder.reject(state_missing("items", "set_menu_state"));
    return;
  }
  apply_menu_state(*items, decoded.value());
  call.responder.resolve(Json());
}

void frontend_ready(const AppHandle& app, PageCall& call) {
  swap_to_main(app);
  call.responder.resolve(Json());
}

void get_pending_deep_link(const AppHandle& app, PageCall& call) {
  auto pending = app.try_state<PendingDeepLinkState>();
  if (!pending) {
    call.responder.reject(state_missing("state", "get_pending_deep_link"));
    return;
  }
  auto url = pending->take();
  call.responder.resolve(url ? Json(*url) : Json());
}

}  // namespace

bool dispatch_command(const AppHandle& app, PageCall& call) {
  static const std::map<std::string_view, WindowTask, std::less<>> kWindowCommands = {
      {"window_minimize", &minimize},
      {"window_toggle_maximize", &toggle_maximize},
      {"window_is_maximized", &is_maximized},
      {"window_close", &close},
      {"window_start_dragging", &start_dragging}};
  using Handler = void (*)(const AppHandle&, PageCall&);
  static const std::map<std::string_view, Handler, std::less<>> kCommands = {
      {"set_menu_state", &set_menu_state},
      {"frontend_ready", &frontend_ready},
      {"get_pending_deep_link", &get_pending_deep_link}};

  if (const auto found = kWindowCommands.find(call.command); found != kWindowCommands.end()) {
    spawn_window_task(app, call, found->second);
    return true;
  }
  if (const auto found = kCommands.find(call.command); found != kCommands.end()) {
    found->second(app, call);
    return true;
  }
  return false;
}

}  // namespace tarn
