/*
 * Runs the application core between the platform backend and the code that uses it.
 * AppBuilder::build starts the services and fills the command table; App::run then hands the core
 * to the backend, which calls it back for windows, page calls, permissions, menus and quitting.
 * AppHandle and Window objects keep only a weak reference and lock it for each call, so they may
 * outlive the core. Work bound to the main thread is posted, run through on_main or stopped by
 * expect_main_thread. Ending happens once, in AppCore::end.
 */
#include "framework/app.hpp"

#include <future>

#include "framework/acl.hpp"
#include "framework/app_core.hpp"
#include "framework/app_folders.hpp"
#include "framework/core_commands.hpp"
#include "framework/log.hpp"
#include "framework/url.hpp"

namespace tarn {
namespace {

// A page event to one window's page, from any thread; on the main thread, in order with the
// window's scripts.
void deliver_event(const std::shared_ptr<AppCore>& core, const std::string& label,
                   std::string_view event, const Json& payload) {
  if (core->backend->is_main_thread()) {
    core->backend->deliver_event(label, event, payload);
    return;
  }
  (void)core->backend->post(
      [weak = std::weak_ptr(core), label, event = std::string(event), payload] {
        // The posted task owns copies of its arguments, since the caller's references may be gone
        // by the time it runs, and an event that is due after the core was destroyed is dropped.
        if (const auto core = weak.lock()) core->backend->deliver_event(label, event, payload);
      });
}

}  // namespace

// ---- AppCore -------------------------------------------------------------------------------

AppCore::AppCore(AppConfig config_in, std::unique_ptr<Backend> backend_in)
    : config(std::move(config_in)),
      backend(std::move(backend_in)),
      web_permission_prompts([this] {
        return app_folder(*backend, config.identifier, AppFolder::config) / "permissions.json";
      }) {}

// A core that was never run still ends in order.
AppCore::~AppCore() {
  // By now no weak reference can be locked, so services stopped on this path cannot reach the core
  // through their handles. App::end avoids that by ending the core while it is still owned.
  end();
}

void AppCore::expect_main_thread(std::source_location location) const {
  if (!backend->is_main_thread()) panic("called off the main thread", location);
}

void AppCore::end() {
  // The flag is set before anything is stopped, so a second or nested call returns at once;
  // App::run, ~App and ~AppCore can all come here for one core.
  if (ended) return;
  ended = true;
  // Services stop in the reverse of their start order, so one can still use those started before
  // it. They are destroyed only after both pools have been stopped, again last first.
  for (auto it = services.rbegin(); it != services.rend(); ++it) (*it)->stop();
  runtime.stop();
  file_work.stop();
  while (!services.empty()) services.pop_back();
}

void AppCore::loop_ready(const std::vector<std::string>& opened_urls) {
  expect_main_thread();
  // Comes before any window is created, so get_window finds none at this point. The true marks a
  // start-up delivery; urls_opened passes false.
  if (!opened_urls.empty()) open_handlers.call_each(handle(), opened_urls, true);
  trays.show_configured(*backend, config.tray);
  const auto adjusters = window_create_hooks.snapshot();
  for (const auto& configured : config.windows) {
    if (!configured.create) continue;
    // The adjusters get a copy, so what they change affects this creation and not the stored
    // configuration.
    WindowSpec spec = configured;
    for (const auto& adjust : adjusters) adjust(handle(), spec);
    const auto url = resolve_content_url(config.frontend_location, spec.url);
    if (auto created = backend->create_window(spec, url, config.window_icon); !created) {
      panic("failed to create window `" + spec.label + "`: " + created.error().message);
    }
    // Registered only once the window exists, so adjusters cannot yet find it through get_window.
    windows.add_configured(spec.label);
  }
  if (setup) {
    if (auto done = setup(handle()); !done) panic("Failed to setup app: " + done.error().message);
  }
}

void AppCore::second_launch(const std::vector<std::string>& arguments,
                            const std::string& working_directory) {
  second_launch_handlers.call_each(handle(), arguments, working_directory);
}

void AppCore::activated() {
  activate_handlers.call_each(handle());
}

void AppCore::urls_opened(const std::vector<std::string>& urls) {
  open_handlers.call_each(handle(), urls, false);
}

void AppCore::window_event(const std::string& label, WindowEvent& event) {
  // A page's window is none of the set: the handlers are written for the set (a close request of
  // one may not hide it or quit, its placement is not kept), so they never hear of it. It closes
  // when asked.
  expect_main_thread();
  if (!windows.opened_by_page(label)) {
    window_event_handlers.call_each(Window(weak_from_this(), label), event);
  }
  // The clean-up follows the handlers, which therefore hear of the end while the label is still in
  // the window set. recovery is null until page_health has run once.
  if (event.kind == WindowEvent::Kind::destroyed) {
    if (recovery) recovery->forget(label);
    windows.remove(label);
    page_menus_released(handle(), label);
  }
}

std::optional<bool> AppCore::permission_known(const PermissionRequest& request) {
  expect_main_thread();
  // Nothing is shown to the user here; an empty result means that the user has to be asked, which
  // permission_requested does.
  const auto remembered =
      web_permission_prompts.remembered(permission_origin_key(request.origin), request.kind);
  switch (decide_permission(request, config.frontend_location, remembered)) {
    case PermissionVerdict::grant:
      return true;
    case PermissionVerdict::deny:
      return false;
    case PermissionVerdict::ask:
      break;
  }
  return std::nullopt;
}

void AppCore::permission_requested(const std::string& label, const PermissionRequest& request,
                                   std::function<void(bool)> answer) {
  expect_main_thread();
  const std::string origin = permission_origin_key(request.origin);
  // Decided afresh, so an answer remembered since permission_known was asked is honoured without a
  // dialog.
  const auto remembered = web_permission_prompts.remembered(origin, request.kind);
  const auto verdict = decide_permission(request, config.frontend_location, remembered);
  if (verdict != PermissionVerdict::ask) {
    answer(verdict == PermissionVerdict::grant);
    return;
  }
  // The callback is handed over whichever way wait() answers; on false this request opens no
  // dialog of its own.
  if (!web_permission_prompts.wait(origin, request.kind, std::move(answer))) return;
  MessageDialogOptions prompt;
  prompt.parent_label = label;
  prompt.title = config.product_name;
  prompt.message = permission_question(config.product_name, request.kind, request.frame_origins);
  prompt.level = MessageLevel::info;
  prompt.buttons = MessageButtons::ok_cancel;
  prompt.ok_label = "Allow";
  prompt.cancel_label = "Don't Allow";
  // origin and kind are copies because the request belongs to the caller and may be gone when the
  // user answers.
  backend->message_dialog(
      prompt, [weak = weak_from_this(), origin, kind = request.kind](bool allowed) {
        if (const auto self = weak.lock()) self->web_permission_prompts.answered(origin, kind, allowed);
      });
}

void AppCore::page_notification(const std::string& label, const PageNotification& notification) {
  page_notification_handlers.call_each(handle(), label, notification);
}

void AppCore::download_ended(const DownloadOutcome& outcome) {
  download_handlers.call_each(handle(), outcome);
}

void AppCore::page_health(const std::string& label, const PageHealth& event) {
  // Made on the first report and kept, so that later reports reach the same object. A label
  // missing from the configuration gets the frontend location itself as its home.
  if (!recovery) {
    auto home_url = [this](const std::string& window) {
      for (const auto& settings : config.windows) {
        if (settings.label == window)
          return resolve_content_url(config.frontend_location, settings.url);
      }
      return config.frontend_location;
    };
    recovery =
        std::make_shared<PageRecovery>(*backend, config.recovery, config.product_name, home_url);
  }
  recovery->report(label, event);
}

// Three gates in order: the window must hold grants, the document must have a right to the
// command, and the command must exist. Looking the command up last means a caller without a right
// gets the same answer whether the command exists or not.
void AppCore::page_call(PageCall call) {
  const std::string key = call.command;
  // A window a page opened holds no grant: its label is the shell's choice.
  if (!windows.holds_grants(call.window_label)) {
    call.responder.reject("Command " + key + " not allowed by ACL");
    return;
  }
  const bool local = is_local_content(config, call.url);
  if (key.starts_with("plugin:")) {
    auto scope = granted_scope(config.grants, key, call.window_label, local, call.url);
    if (!scope) {
      call.responder.reject("Command " + key + " not allowed by ACL");
      return;
    }
    // The handler finds the scope in its call, so it need not consult the grant table again.
    call.scope = std::move(*scope);
  } else if (!local) {
    // The shell's own commands are served to its own content only.
    call.responder.reject("Command " + key + " not allowed by ACL");
    return;
  }
  const Command* command = commands.find(key);
  if (!command) {
    call.responder.reject("Command " + key + " not found");
    return;
  }
  run_command(*command, std::move(call));
}

// An async handler is given the call itself and must see to the answer; the other handlers return
// one, which is sent from the thread they ran on. async_handler is tested first, so runs_on has no
// effect beside it.
void AppCore::run_command(const Command& command, PageCall call) {
  const AppHandle app = handle();
  if (command.async_handler) {
    command.async_handler(app, call);
    return;
  }
  if (command.runs_on == RunsOn::main_thread) {
    call.responder.answer(command.handler(app, call));
    return;
  }
  // The table outlives every task: it is read-only while the application runs.
  auto owned = std::make_shared<PageCall>(std::move(call));
  auto task = [app, owned, &handler = command.handler] {
    owned->responder.answer(handler(app, *owned));
  };
  if (command.runs_on == RunsOn::file_pool) {
    file_work.spawn(std::move(task));
  } else {
    runtime.spawn(std::move(task));
  }
}

bool AppCore::opener_may_open(const std::string& label, const std::string& document_url,
                              const std::string& url) const {
  // A link is judged by the grant of the open_url command, so a page needs that one grant for both
  // ways of opening.
  const auto scope = granted_scope(config.grants, "plugin:opener|open_url", label,
                                   is_local_content(config, document_url), document_url);
  return scope && url_in_scope(*scope, url);
}

bool AppCore::open_through_opener(const std::string& label, const std::string& document_url,
                                  const std::string& url) {
  // The label is first replaced by the one judged_as gives, because a window opened by a page
  // holds no grants under its own label.
  if (!opener_may_open(windows.judged_as(label), document_url, url)) return false;
  // What was checked is what goes out.
  return backend->open_external(*scoped_url(url)).ok();
}

// The policy decides between three ends: dropped with a reason, a new window of the shell, or the
// link opened outside. On the last, a refused scope and a failed open are both reported as
// dropped, without a reason.
NewWindow AppCore::new_window_requested(const NewWindowRequest& request) {
  const NavigationPolicy policy{config.frontend_location, config.extra_navigation_origins};
  const auto decision = decide_new_window(policy, request, windows.opened_by_pages());
  if (decision.verdict == NewWindowDecision::Verdict::drop) {
    return {NewWindow::Outcome::dropped, {}, decision.why};
  }
  if (decision.verdict == NewWindowDecision::Verdict::shell_window) {
    std::vector<std::string> configured;
    // Taken from the configuration and not from the window set, so labels of windows with create
    // off are included.
    for (const auto& settings : config.windows) configured.push_back(settings.label);
    return {NewWindow::Outcome::shell_window,
            windows.add_opened_by_page(request.opener_label, configured), {}};
  }
  const bool opened =
      open_through_opener(request.opener_label, request.opener_document, request.url);
  return {opened ? NewWindow::Outcome::opened : NewWindow::Outcome::dropped, {}, {}};
}

// Every page the application shows is asked: the set's windows in creation order, then the
// windows pages opened. A second Quit while a page's dialog is up joins the round that asks.
void AppCore::quit_requested() {
  expect_main_thread();
  // The callbacks capture the core weakly, since a page's dialog may stay open longer than the
  // core lives.
  std::weak_ptr<AppCore> weak = weak_from_this();
  quit_checks.start(
      windows.all(),
      [weak](const std::string& label, std::function<void(bool)> answer) {
        const auto core = weak.lock();
        // The round still needs an answer when the core is gone; true lets it go on.
        if (!core) return answer(true);
        core->backend->ask_page_to_leave(label, std::move(answer));
      },
      [weak] {
        if (const auto core = weak.lock()) core->backend->quit();
      });
}

void AppCore::exiting() {
  exit_handlers.call_each(handle());
}

void AppCore::page_replaced(const std::string& label) {
  // The window lives on, but its menus belonged to the page that has gone, so they are released
  // just as they are when a window is destroyed.
  page_menus_released(handle(), label);
}

void AppCore::page_menu_item(const std::string& label, std::uint64_t rid) {
  page_menu_item_chosen(handle(), label, rid);
}

void AppCore::page_tray_event(const std::string& label, std::uint64_t rid,
                              const TrayIconEvent& event) {
  page_tray_clicked(handle(), label, rid, event);
}

void AppCore::shortcut_event(int shortcut_id, ShortcutState state) {
  // register_global_shortcut gave the backend this same id. An id with no handler, such as one
  // already removed, is ignored.
  if (const auto handler = shortcuts.find(static_cast<std::uint64_t>(shortcut_id))) {
    (*handler)(state);
  }
}

void AppCore::menu_event(const std::string& item_id, const std::string& window_label) {
  menu_listeners.call_each(handle(), MenuEvent{item_id, window_label});
}

void AppCore::tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
  expect_main_thread();
  // A copy: the listener may create trays.
  if (const auto listener = trays.listener(tray_id)) listener(event);
}

// ---- Window --------------------------------------------------------------------------------

AppHandle Window::app() const {
  return AppHandle(core_);
}

Result<void> Window::op(WindowOp op) const {
  const auto core = core_.lock();
  if (!core) return Error{kAppEnded};
  // The task has to return a value, so the bool only stands for success and is dropped again
  // below; the other commands without a result do the same.
  auto outcome = core->on_main<bool>([core, label = label_, op]() -> Result<bool> {
    auto done = core->backend->window_op(label, op);
    if (!done) return done.error();
    return true;
  });
  if (!outcome) return outcome.error();
  return {};
}

Result<void> Window::show_and_focus() const {
  auto shown = show();
  // Focus is tried even when show failed; the first error is the one returned.
  auto focused = set_focus();
  return shown ? focused : shown;
}

Result<bool> Window::toggle_maximize() const {
  auto maximized = is_maximized();
  if (!maximized) return maximized.error();
  if (auto done = maximized.value() ? unmaximize() : maximize(); !done) return done.error();
  // The new state is worked out from the one read before the change: a maximized window is
  // restored and false is returned.
  return !maximized.value();
}

Result<bool> Window::query(WindowQuery query) const {
  const auto core = core_.lock();
  if (!core) return Error{kAppEnded};
  return core->on_main<bool>(
      [core, label = label_, query] { return core->backend->window_query(label, query); });
}

Result<void> Window::eval(std::string script) const {
  const auto core = core_.lock();
  if (!core) return Error{kAppEnded};
  auto run = [weak = core_, label = label_, script = std::move(script)]() mutable {
    if (const auto core = weak.lock()) core->backend->evaluate_script(label, std::move(script));
  };
  if (core->backend->is_main_thread()) {
    run();
    return {};
  }
  // Success here means that the script was queued, not that it ran; should the core be destroyed
  // first, it is dropped.
  if (!core->backend->post(std::move(run))) return Error{kLoopGone};
  return {};
}

// ---- TrayIcon ------------------------------------------------------------------------------

AppHandle TrayIcon::app() const {
  return AppHandle(core_);
}

// ---- AppHandle -----------------------------------------------------------------------------

std::shared_ptr<AppCore> AppHandle::core(std::source_location location) const {
  auto core = core_.lock();
  // For calls that have nothing sensible to return without a core. Calls with an empty result or
  // an error to give lock core_ themselves.
  if (!core) panic(kAppEnded, location);
  return core;
}

const AppConfig& AppHandle::config() const {
  // The reference points into the core, so it is valid only while the core lives; the handle does
  // not keep it alive.
  return core()->config;
}

LaunchRole AppHandle::launch_role() const {
  return core()->backend->launch_role();
}

int AppHandle::forward_launch() const {
  return core()->backend->forward_launch();
}

void AppHandle::on_second_launch(
    std::function<void(const AppHandle&, const std::vector<std::string>&, const std::string&)>
        handler) const {
  if (const auto core = core_.lock()) core->second_launch_handlers.add(std::move(handler));
}

void AppHandle::on_activate(std::function<void(const AppHandle&)> handler) const {
  if (const auto core = core_.lock()) core->activate_handlers.add(std::move(handler));
}

void AppHandle::on_open_urls(
    std::function<void(const AppHandle&, const std::vector<std::string>&, bool)> handler) const {
  if (const auto core = core_.lock()) core->open_handlers.add(std::move(handler));
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  const auto core = core_.lock();
  if (!core || !core->windows.is_configured(label)) return std::nullopt;
  // The result holds a label and a weak reference, not the window, so it may outlive what it
  // names.
  return Window(core_, std::string(label));
}

std::optional<Window> AppHandle::shown_window(std::string_view label) const {
  const auto core = core_.lock();
  if (!core || !core->windows.find(label)) return std::nullopt;
  return Window(core_, std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const {
  const auto core = core_.lock();
  return core ? core->windows.configured() : std::vector<std::string>{};
}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  const auto core = core_.lock();
  if (!core) return false;
  std::lock_guard lock(core->state_mutex);
  // The first value of a type stays: emplace leaves it in place, and false tells the caller that
  // the new one was not stored.
  return core->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
  const auto core = core_.lock();
  if (!core) return nullptr;
  std::lock_guard lock(core->state_mutex);
  const auto found = core->states.find(type);
  // The lock guards the table, not the value. The shared pointer keeps the value alive after
  // unlocking, but a state changed from several threads needs a lock of its own, as
  // PendingDeepLinkState has.
  return found == core->states.end() ? nullptr : found->second;
}

std::vector<Service*> AppHandle::services() const {
  std::vector<Service*> out;
  if (const auto core = core_.lock()) {
    // Bare pointers: the core owns the services and destroys them in end().
    for (auto& s : core->services) out.push_back(s.get());
  }
  return out;
}

bool AppHandle::run_on_main_thread(std::function<void()> task) const {
  const auto core = core_.lock();
  return core && core->backend->post(std::move(task));
}

bool AppHandle::is_main_thread() const {
  const auto core = core_.lock();
  return core && core->backend->is_main_thread();
}

void AppHandle::spawn(std::function<void()> task) const {
  if (const auto core = core_.lock()) core->runtime.spawn(std::move(task));
}

void AppHandle::emit_to(const std::string& label, std::string_view event,
                        const Json& payload) const {
  if (const auto core = core_.lock()) deliver_event(core, label, event, payload);
}

void AppHandle::emit(std::string_view event, const Json& payload) const {
  const auto core = core_.lock();
  if (!core) return;
  // Pages come first, then the listeners inside the program. Windows opened by pages are not among
  // the configured ones and get no event.
  for (const auto& label : core->windows.configured()) deliver_event(core, label, event, payload);
  core->listeners.deliver(event, payload);
}

ListenerId AppHandle::listen(std::string event, std::function<void(const Json&)> handler) const {
  const auto core = core_.lock();
  return core ? core->listeners.add(std::move(event), std::move(handler)) : 0;
}

void AppHandle::unlisten(ListenerId id) const {
  if (const auto core = core_.lock()) core->listeners.remove(id);
}

Result<void> AppHandle::register_global_shortcut(const Shortcut& shortcut,
                                                 std::function<void(ShortcutState)> handler) const {
  const auto core = core_.lock();
  if (!core) return Error{kAppEnded};
  auto outcome = core->on_main<bool>([core, shortcut, handler]() -> Result<bool> {
    // The handler is stored first because its id is what the backend registers, and a key press
    // may follow at once; a refused registration takes it out again.
    const auto id = core->shortcuts.add(handler);
    if (auto grabbed = core->backend->register_shortcut(static_cast<int>(id), shortcut); !grabbed) {
      core->shortcuts.remove(id);
      return grabbed.error();
    }
    return true;
  });
  if (!outcome) return outcome.error();
  return {};
}

Result<void> AppHandle::set_app_menu(const std::vector<MenuNode>& menu) const {
  const auto core = core_.lock();
  if (!core) return Error{kAppEnded};
  // Not passed on to the main thread as other calls are: the caller has to be there already.
  core->expect_main_thread();
  return core->backend->install_app_menu(menu);
}

std::shared_ptr<MenuItem> AppHandle::app_menu_item(std::string id) const {
  return std::make_shared<MenuItem>(std::move(id), [weak = core_](const std::string& id,
                                                                  bool enabled) {
    const auto core = weak.lock();
    if (!core) return Result<void>(Error{kAppEnded});
    auto done = core->on_main<bool>([core, id, enabled]() -> Result<bool> {
      if (auto set = core->backend->set_menu_item_enabled(id, enabled); !set) return set.error();
      return true;
    });
    if (!done) return Result<void>(done.error());
    return Result<void>();
  });
}

void AppHandle::on_menu_event(MenuListener listener) const {
  if (const auto core = core_.lock()) core->menu_listeners.add(std::move(listener));
}

Result<TrayIcon> AppHandle::create_tray(TraySettings settings, TrayIconListener on_icon_event,
                                        MenuListener on_menu_event) const {
  const auto core = core_.lock();
  if (!core) return Error{kAppEnded};
  auto created = core->on_main<bool>([&]() -> Result<bool> {
    AppTrays::Listener listener;
    if (on_icon_event) {
      // The listener keeps only the id and a weak reference: the core owns the trays, and a strong
      // reference held by one of them would keep the core alive for good.
      listener = [weak = core_, id = settings.id, on_icon_event](const TrayIconEvent& event) {
        on_icon_event(TrayIcon(weak, id), event);
      };
    }
    if (auto shown = core->trays.create(*core->backend, settings, std::move(listener)); !shown) {
      return shown.error();
    }
    return true;
  });
  if (!created) return created.error();
  // Added only after the tray exists, so a failure leaves no listener behind. The list is shared
  // by the whole application: this listener hears each menu event, not just those of this tray.
  if (on_menu_event) this->on_menu_event(std::move(on_menu_event));
  return TrayIcon(core_, settings.id);
}

void AppHandle::exit() const {
  // Goes straight to the backend; the round that asks the pages first is quit_requested.
  if (const auto core = core_.lock()) core->backend->quit();
}

std::optional<Scope> AppHandle::granted_scope(std::string_view key, const std::string& window_label,
                                              const std::string& document_url) const {
  const auto core = core_.lock();
  if (!core) return std::nullopt;
  const auto& config = core->config;
  // Qualified because the member of the same name hides the free function here.
  return tarn::granted_scope(config.grants, key, window_label,
                             is_local_content(config, document_url), document_url);
}

std::optional<Size> AppHandle::page_image_size(std::uint64_t rid) const {
  const auto core = core_.lock();
  return core ? core->images.size_of(rid) : std::nullopt;
}

std::optional<Image> AppHandle::page_image(std::uint64_t rid) const {
  const auto core = core_.lock();
  return core ? core->images.copy_of(rid) : std::nullopt;
}

Result<void> AppHandle::open_external(const std::string& url) const {
  const auto core = core_.lock();
  if (!core) return Error{kAppEnded};
  auto opened = core->on_main<bool>([core, url]() -> Result<bool> {
    if (auto done = core->backend->open_external(url); !done) return done.error();
    return true;
  });
  if (!opened) return opened.error();
  return {};
}

bool AppHandle::open_through_opener(const std::string& label, const std::string& document_url,
                                    const std::string& url) const {
  const auto core = core_.lock();
  // Unlike open_external, which passes the URL on as given, this judges it by the page's grants.
  // false covers a refusal, a failed open and a core that is gone alike.
  return core && core->open_through_opener(label, document_url, url);
}

void AppHandle::on_window_create(std::function<void(const AppHandle&, WindowSpec&)> adjust) const {
  if (const auto core = core_.lock()) core->window_create_hooks.add(std::move(adjust));
}

void AppHandle::on_window_event(std::function<void(const Window&, WindowEvent&)> handler) const {
  if (const auto core = core_.lock()) core->window_event_handlers.add(std::move(handler));
}

void AppHandle::on_page_notification(
    std::function<void(const AppHandle&, const std::string&, const PageNotification&)> handler)
    const {
  if (const auto core = core_.lock()) core->page_notification_handlers.add(std::move(handler));
}

void AppHandle::on_download_ended(
    std::function<void(const AppHandle&, const DownloadOutcome&)> handler) const {
  if (const auto core = core_.lock()) core->download_handlers.add(std::move(handler));
}

void AppHandle::on_exit(std::function<void(const AppHandle&)> handler) const {
  if (const auto core = core_.lock()) core->exit_handlers.add(std::move(handler));
}

bool AppHandle::run_on_main_thread_after(std::chrono::milliseconds delay,
                                         std::function<void()> task) const {
  const auto core = core_.lock();
  return core && core->backend->post_after(delay, std::move(task));
}

Result<WindowPlacement> AppHandle::window_placement(const std::string& label) const {
  const auto core = core_.lock();
  if (!core) return Error{kAppEnded};
  return core->on_main<WindowPlacement>(
      [core, label] { return core->backend->window_placement(label); });
}

Result<void> AppHandle::change_placement(const std::string& label,
                                         const PlacementChange& change) const {
  const auto core = core_.lock();
  if (!core) return Error{kAppEnded};
  auto changed = core->on_main<bool>([core, label, change]() -> Result<bool> {
    if (auto done = core->backend->change_placement(label, change); !done) return done.error();
    return true;
  });
  if (!changed) return changed.error();
  return {};
}

std::vector<Monitor> AppHandle::monitors() const {
  const auto core = core_.lock();
  if (!core) return {};
  auto listed = core->on_main<std::vector<Monitor>>(
      [core]() -> Result<std::vector<Monitor>> { return core->backend->monitors(); });
  // A failure gives an empty list too, so callers must be ready for no monitors.
  return listed ? listed.value() : std::vector<Monitor>{};
}

bool AppHandle::positions_windows() const {
  return core()->backend->positions_windows();
}

std::string AppHandle::user_folder(UserFolder folder) const {
  return core()->backend->user_folder(folder);
}

void AppHandle::message_dialog(const MessageDialogOptions& options,
                               std::function<void(bool)> done) const {
  // Without a core this panics instead of leaving the callback uncalled unnoticed; the same holds
  // for the other two dialogs.
  const auto core = this->core();
  core->expect_main_thread();
  core->backend->message_dialog(options, std::move(done));
}

void AppHandle::open_dialog(
    const OpenDialogOptions& options,
    std::function<void(std::optional<std::vector<std::string>>)> done) const {
  const auto core = this->core();
  core->expect_main_thread();
  core->backend->open_dialog(options, std::move(done));
}

void AppHandle::save_dialog(const SaveDialogOptions& options,
                            std::function<void(std::optional<std::string>)> done) const {
  const auto core = this->core();
  core->expect_main_thread();
  core->backend->save_dialog(options, std::move(done));
}

// ---- App and its builder -------------------------------------------------------------------

App::~App() {
  // core_ is null once the App has been moved from.
  if (core_) end();
}

void App::run() {
  core_->backend->run(*core_);
  end();
}

void App::end() {
  core_->expect_main_thread();
  core_->end();
}

AppBuilder::AppBuilder() = default;

AppBuilder& AppBuilder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

AppBuilder& AppBuilder::commands(CommandRegistration add) {
  add_commands_ = std::move(add);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupRoutine routine) {
  setup_ = std::move(routine);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  window_event_handlers_.push_back(std::move(handler));
  return *this;
}

Result<App> AppBuilder::build(AppConfig config, std::unique_ptr<Backend> backend) {
  auto core = std::make_shared<AppCore>(std::move(config), std::move(backend));
  // The builder's parts are moved out, so one builder makes one application.
  core->setup = std::move(setup_);
  core->window_event_handlers.assign(std::move(window_event_handlers_));
  core->services = std::move(services_);
  const AppHandle app = core->handle();
  for (auto& service : core->services) {
    // Services start in the order they were added, and each registers its commands only after it
    // has started. On a failure the core is dropped here, and its destructor calls stop() on every
    // service, including those never started.
    if (auto started = service->start(app); !started) {
      return Error{"service `" + std::string(service->name()) +
                   "` failed to start: " + started.error().message};
    }
    service->add_commands(core->commands);
  }
  add_core_commands(core->commands);
  add_page_menu_commands(core->commands);
  if (add_commands_) add_commands_(core->commands);
  return App(core);
}

// ---- Helpers -------------------------------------------------------------------------------

bool is_local_content(const AppConfig& config, std::string_view url) {
  return url_is_under(url, config.frontend_location);
}

}  // namespace tarn
