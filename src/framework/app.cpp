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

// A copy of a handler list taken under its lock, so that handlers run without it.
template <class T>
std::vector<T> copy_under(std::mutex& mutex, const std::vector<T>& list) {
  std::lock_guard lock(mutex);
  return list;
}

// A page event to one window's page, from any thread; on the main thread, in order with the
// window's scripts.
void deliver_event(const std::shared_ptr<AppCore>& core, const std::string& label,
                   std::string_view event, const Json& payload) {
  if (core->backend->is_main_thread()) {
    core->backend->deliver_event(label, event, payload);
    return;
  }
  (void)core->backend->post([core, label, event = std::string(event), payload] {
    core->backend->deliver_event(label, event, payload);
  });
}

}  // namespace

// ---- AppCore -------------------------------------------------------------------------------

AppCore::AppCore(AppConfig config_in, std::unique_ptr<Backend> backend_in)
    : config(std::move(config_in)), backend(std::move(backend_in)) {}

AppCore::~AppCore() = default;

void AppCore::loop_ready(const std::vector<std::string>& opened_urls) {
  if (!opened_urls.empty()) {
    for (auto& handler : copy_under(launch_mutex, open_handlers))
      handler(handle(), opened_urls, true);
  }
  if (config.tray && !trays.count(config.tray->id)) {
    configured_tray = config.tray;
    // Nobody waits for it: an icon the platform refuses is simply not there, and a tray the
    // application makes with its identifier asks again.
    (void)backend->set_tray(*configured_tray);
  }
  const auto adjusters = copy_under(hooks_mutex, window_create_hooks);
  for (const auto& configured : config.windows) {
    if (!configured.create) continue;
    WindowSpec spec = configured;
    for (const auto& adjust : adjusters) adjust(handle(), spec);
    const auto url = resolve_content_url(config.frontend_location, spec.url);
    if (auto created = backend->create_window(spec, url, config.window_icon); !created) {
      panic("failed to create window `" + spec.label + "`: " + created.error().message);
    }
    std::lock_guard lock(windows_mutex);
    windows.push_back(spec.label);
  }
  if (setup) {
    if (auto done = setup(handle()); !done) panic("Failed to setup app: " + done.error().message);
  }
}

void AppCore::second_launch(const std::vector<std::string>& arguments,
                            const std::string& working_directory) {
  for (auto& handler : copy_under(launch_mutex, second_launch_handlers)) {
    handler(handle(), arguments, working_directory);
  }
}

void AppCore::activated() {
  for (auto& handler : copy_under(launch_mutex, activate_handlers)) handler(handle());
}

void AppCore::urls_opened(const std::vector<std::string>& urls) {
  for (auto& handler : copy_under(launch_mutex, open_handlers)) handler(handle(), urls, false);
}

void AppCore::window_event(const std::string& label, WindowEvent& event) {
  // A page's window is none of the set: the handlers are written for the set (a close request of
  // one may not hide it or quit, its placement is not kept), so they never hear of it. It closes
  // when asked.
  const bool popup = popups.count(label) > 0;
  if (popup && event.kind == WindowEvent::Kind::destroyed) popups.erase(label);
  const Window window(shared_from_this(), label);
  if (!popup) {
    for (auto& handler : copy_under(hooks_mutex, window_event_handlers)) handler(window, event);
  }
  if (event.kind == WindowEvent::Kind::destroyed) {
    if (recovery) recovery->forget(label);
    {
      std::lock_guard lock(windows_mutex);
      std::erase(windows, label);
    }
    page_menus_released(handle(), label);
  }
}

std::optional<bool> AppCore::remembered_permission(const std::string& origin, PermissionKind kind) {
  if (origin.empty()) return std::nullopt;
  if (!remembered_permissions) {
    remembered_permissions = std::make_unique<RememberedPermissions>(
        app_folder(*backend, config.identifier, AppFolder::config) / "permissions.json");
  }
  return remembered_permissions->answer(origin, kind);
}

std::optional<bool> AppCore::permission_known(const PermissionRequest& request) {
  const auto remembered =
      remembered_permission(permission_origin_key(request.origin), request.kind);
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
  const std::string origin = permission_origin_key(request.origin);
  const auto remembered = remembered_permission(origin, request.kind);
  const auto verdict = decide_permission(request, config.frontend_location, remembered);
  if (verdict != PermissionVerdict::ask) {
    answer(verdict == PermissionVerdict::grant);
    return;
  }
  // One prompt per question: later requests for it wait for the same answer.
  auto& waiting = permission_prompts[{origin, request.kind}];
  waiting.push_back(std::move(answer));
  if (waiting.size() > 1) return;
  MessageDialogOptions prompt;
  prompt.parent_label = label;
  prompt.title = config.product_name;
  prompt.message = permission_question(config.product_name, request.kind, request.frame_origins);
  prompt.level = MessageLevel::info;
  prompt.buttons = MessageButtons::ok_cancel;
  prompt.ok_label = "Allow";
  prompt.cancel_label = "Don't Allow";
  backend->message_dialog(
      prompt, [weak = weak_from_this(), origin, kind = request.kind](bool allowed) {
        const auto self = weak.lock();
        if (!self) return;
        if (auto remembered = self->remembered_permissions->remember(origin, kind, allowed);
            !remembered) {
          log(Level::warn, "permissions",
              "cannot keep the answer for " + origin + ": " + remembered.error().message);
        }
        auto found = self->permission_prompts.find({origin, kind});
        if (found == self->permission_prompts.end()) return;
        auto waiting = std::move(found->second);
        self->permission_prompts.erase(found);
        for (auto& waiter : waiting) waiter(allowed);
      });
}

void AppCore::page_notification(const std::string& label, const PageNotification& notification) {
  for (auto& handler : copy_under(hooks_mutex, page_notification_handlers)) {
    handler(handle(), label, notification);
  }
}

void AppCore::download_ended(const DownloadOutcome& outcome) {
  for (auto& handler : copy_under(hooks_mutex, download_handlers)) handler(handle(), outcome);
}

void AppCore::page_health(const std::string& label, const PageHealth& event) {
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

void AppCore::page_call(PageCall call) {
  const std::string key = call.command;
  // A window a page opened holds no grant, whatever the patterns of the window set's grants
  // would match: its label is the shell's choice, not a window of the set.
  if (popups.count(call.window_label)) {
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
  const auto scope = granted_scope(config.grants, "plugin:opener|open_url", label,
                                   is_local_content(config, document_url), document_url);
  return scope && url_in_scope(*scope, url);
}

bool AppCore::open_through_opener(const std::string& label, const std::string& document_url,
                                  const std::string& url) {
  const auto popup = popups.find(label);
  const std::string& judged = popup == popups.end() ? label : popup->second;
  if (!opener_may_open(judged, document_url, url)) return false;
  // What was checked is what goes out.
  return backend->open_external(*scoped_url(url)).ok();
}

NewWindow AppCore::new_window_requested(const NewWindowRequest& request) {
  const NavigationPolicy policy{config.frontend_location, config.extra_navigation_origins};
  const auto decision = decide_new_window(policy, request, popups.size());
  if (decision.verdict == NewWindowDecision::Verdict::drop) {
    return {NewWindow::Outcome::dropped, {}, decision.why};
  }
  if (decision.verdict == NewWindowDecision::Verdict::shell_window) {
    auto configured = [this](const std::string& label) {
      for (const auto& settings : config.windows) {
        if (settings.label == label) return true;
      }
      return false;
    };
    std::string label;
    do {
      label = popup_label(++popups_opened);
    } while (configured(label));
    const auto opener = popups.find(request.opener_label);
    popups[label] = opener == popups.end() ? request.opener_label : opener->second;
    return {NewWindow::Outcome::shell_window, label, {}};
  }
  const bool opened =
      open_through_opener(request.opener_label, request.opener_document, request.url);
  return {opened ? NewWindow::Outcome::opened : NewWindow::Outcome::dropped, {}, {}};
}

// Every page the application shows is asked: the set's windows in creation order, then the
// windows pages opened. A second Quit while a page's dialog is up joins the round that asks.
void AppCore::quit_requested() {
  std::vector<std::string> pages;
  {
    std::lock_guard lock(windows_mutex);
    pages = windows;
  }
  for (const auto& [label, opener] : popups) pages.push_back(label);
  std::weak_ptr<AppCore> weak = weak_from_this();
  quit_checks.start(
      std::move(pages),
      [weak](const std::string& label, std::function<void(bool)> answer) {
        const auto core = weak.lock();
        if (!core) return answer(true);
        core->backend->ask_page_to_leave(label, std::move(answer));
      },
      [weak] {
        if (const auto core = weak.lock()) core->backend->quit();
      });
}

void AppCore::exiting() {
  for (auto& handler : copy_under(hooks_mutex, exit_handlers)) handler(handle());
}

void AppCore::page_replaced(const std::string& label) {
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
  std::function<void(ShortcutState)> handler;
  {
    std::lock_guard lock(shortcuts_mutex);
    const auto found = shortcuts.find(shortcut_id);
    if (found == shortcuts.end()) return;
    handler = found->second;
  }
  handler(state);
}

void AppCore::menu_event(const std::string& item_id, const std::string& window_label) {
  std::vector<std::function<void(const AppHandle&, const MenuEvent&)>> listeners;
  {
    std::lock_guard lock(menu_mutex);
    listeners = menu_listeners;
  }
  const MenuEvent event{item_id, window_label};
  const AppHandle app = handle();
  for (auto& listener : listeners) listener(app, event);
}

void AppCore::tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
  const auto found = tray_listeners.find(tray_id);
  if (found == tray_listeners.end() || !found->second) return;
  const auto listener = found->second;  // the listener may create trays
  listener(TrayIcon(shared_from_this(), tray_id), event);
}

// ---- Window --------------------------------------------------------------------------------

AppHandle Window::app() const {
  return AppHandle(core_);
}

Result<void> Window::op(WindowOp op) const {
  auto core = core_;
  auto label = label_;
  auto outcome = core_->on_main<bool>([core, label, op]() -> Result<bool> {
    auto done = core->backend->window_op(label, op);
    if (!done) return done.error();
    return true;
  });
  if (!outcome) return outcome.error();
  return {};
}

Result<void> Window::show_and_focus() const {
  auto shown = show();
  auto focused = set_focus();
  return shown ? focused : shown;
}

Result<bool> Window::toggle_maximize() const {
  auto maximized = is_maximized();
  if (!maximized) return maximized.error();
  if (auto done = maximized.value() ? unmaximize() : maximize(); !done) return done.error();
  return !maximized.value();
}

Result<bool> Window::query(WindowQuery query) const {
  auto core = core_;
  auto label = label_;
  return core_->on_main<bool>(
      [core, label, query] { return core->backend->window_query(label, query); });
}

Result<void> Window::eval(std::string script) const {
  auto core = core_;
  auto label = label_;
  auto run = [core, label, script = std::move(script)]() mutable {
    core->backend->evaluate_script(label, std::move(script));
  };
  if (core_->backend->is_main_thread()) {
    run();
    return {};
  }
  if (!core_->backend->post(std::move(run))) return Error{kLoopGone};
  return {};
}

// ---- TrayIcon ------------------------------------------------------------------------------

AppHandle TrayIcon::app() const {
  return AppHandle(core_);
}

// ---- AppHandle -----------------------------------------------------------------------------

const AppConfig& AppHandle::config() const {
  return core_->config;
}

LaunchRole AppHandle::launch_role() const {
  return core_->backend->launch_role();
}

int AppHandle::forward_launch() const {
  return core_->backend->forward_launch();
}

void AppHandle::on_second_launch(
    std::function<void(const AppHandle&, const std::vector<std::string>&, const std::string&)>
        handler) const {
  std::lock_guard lock(core_->launch_mutex);
  core_->second_launch_handlers.push_back(std::move(handler));
}

void AppHandle::on_activate(std::function<void(const AppHandle&)> handler) const {
  std::lock_guard lock(core_->launch_mutex);
  core_->activate_handlers.push_back(std::move(handler));
}

void AppHandle::on_open_urls(
    std::function<void(const AppHandle&, const std::vector<std::string>&, bool)> handler) const {
  std::lock_guard lock(core_->launch_mutex);
  core_->open_handlers.push_back(std::move(handler));
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(core_->windows_mutex);
  for (const auto& existing : core_->windows) {
    if (existing == label) return Window(core_, existing);
  }
  return std::nullopt;
}

std::optional<Window> AppHandle::shown_window(std::string_view label) const {
  if (auto configured = get_window(label)) return configured;
  const auto popup = core_->popups.find(std::string(label));
  if (popup == core_->popups.end()) return std::nullopt;
  return Window(core_, popup->first);
}

std::vector<std::string> AppHandle::window_labels() const {
  std::lock_guard lock(core_->windows_mutex);
  return core_->windows;
}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->state_mutex);
  return core_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
  std::lock_guard lock(core_->state_mutex);
  const auto found = core_->states.find(type);
  return found == core_->states.end() ? nullptr : found->second;
}

std::vector<Service*> AppHandle::services() const {
  std::vector<Service*> out;
  for (auto& s : core_->services) out.push_back(s.get());
  return out;
}

bool AppHandle::run_on_main_thread(std::function<void()> task) const {
  return core_->backend->post(std::move(task));
}

bool AppHandle::is_main_thread() const {
  return core_->backend->is_main_thread();
}

void AppHandle::spawn(std::function<void()> task) const {
  core_->runtime.spawn(std::move(task));
}

void AppHandle::emit_to(const std::string& label, std::string_view event,
                        const Json& payload) const {
  deliver_event(core_, label, event, payload);
}

void AppHandle::emit(std::string_view event, const Json& payload) const {
  for (const auto& label : window_labels()) deliver_event(core_, label, event, payload);

  std::vector<std::function<void(const Json&)>> handlers;
  {
    std::lock_guard lock(core_->listeners_mutex);
    auto [first, last] = core_->listeners.equal_range(std::string(event));
    for (auto it = first; it != last; ++it) handlers.push_back(it->second.second);
  }
  for (auto& handler : handlers) handler(payload);
}

ListenerId AppHandle::listen(std::string event, std::function<void(const Json&)> handler) const {
  const ListenerId id = core_->next_listener++;
  std::lock_guard lock(core_->listeners_mutex);
  core_->listeners.emplace(std::move(event), std::make_pair(id, std::move(handler)));
  return id;
}

void AppHandle::unlisten(ListenerId id) const {
  std::lock_guard lock(core_->listeners_mutex);
  std::erase_if(core_->listeners, [id](const auto& entry) { return entry.second.first == id; });
}

Result<void> AppHandle::register_global_shortcut(const Shortcut& shortcut,
                                                 std::function<void(ShortcutState)> handler) const {
  auto core = core_;
  auto outcome = core_->on_main<bool>([core, shortcut, handler]() -> Result<bool> {
    int id = 0;
    {
      std::lock_guard lock(core->shortcuts_mutex);
      id = core->next_shortcut++;
      core->shortcuts.emplace(id, handler);
    }
    if (auto grabbed = core->backend->register_shortcut(id, shortcut); !grabbed) {
      std::lock_guard lock(core->shortcuts_mutex);
      core->shortcuts.erase(id);
      return grabbed.error();
    }
    return true;
  });
  if (!outcome) return outcome.error();
  return {};
}

Result<void> AppHandle::set_app_menu(const std::vector<MenuNode>& menu) const {
  return core_->backend->install_app_menu(menu);
}

std::shared_ptr<MenuItem> AppHandle::app_menu_item(std::string id) const {
  std::weak_ptr<AppCore> weak = core_;
  return std::make_shared<MenuItem>(std::move(id), [weak](const std::string& id, bool enabled) {
    const auto core = weak.lock();
    if (!core) return Result<void>(Error{"the application has ended"});
    auto done = core->on_main<bool>([core, id, enabled]() -> Result<bool> {
      if (auto set = core->backend->set_menu_item_enabled(id, enabled); !set) return set.error();
      return true;
    });
    if (!done) return Result<void>(done.error());
    return Result<void>();
  });
}

void AppHandle::on_menu_event(MenuListener listener) const {
  std::lock_guard lock(core_->menu_mutex);
  core_->menu_listeners.push_back(std::move(listener));
}

Result<TrayIcon> AppHandle::create_tray(TraySettings settings, TrayIconListener on_icon_event,
                                        MenuListener on_menu_event) const {
  auto core = core_;
  auto created = core_->on_main<bool>([&]() -> Result<bool> {
    if (core->trays.count(settings.id)) {
      return Error{"a tray icon with the identifier `" + settings.id + "` exists"};
    }
    const auto& configured = core->configured_tray;
    const bool takes_place = configured && configured->id == settings.id;
    if (takes_place) {
      if (!settings.icon) {
        settings.icon = configured->icon;
        settings.icon_as_template = configured->icon_as_template;
      }
      if (!settings.title) settings.title = configured->title;
      if (!settings.tooltip) settings.tooltip = configured->tooltip;
    }
    if (auto shown = core->backend->set_tray(settings); !shown) return shown.error();
    if (takes_place) core->configured_tray.reset();
    core->trays.insert(settings.id);
    core->tray_listeners[settings.id] = std::move(on_icon_event);
    return true;
  });
  if (!created) return created.error();
  if (on_menu_event) this->on_menu_event(std::move(on_menu_event));
  return TrayIcon(core_, settings.id);
}

void AppHandle::exit() const {
  core_->backend->quit();
}

std::optional<Scope> AppHandle::granted_scope(std::string_view key, const std::string& window_label,
                                              const std::string& document_url) const {
  const auto& config = core_->config;
  return tarn::granted_scope(config.grants, key, window_label,
                             is_local_content(config, document_url), document_url);
}

std::optional<Size> AppHandle::page_image_size(std::uint64_t rid) const {
  std::lock_guard lock(core_->resources_mutex);
  const auto found = core_->images.find(rid);
  if (found == core_->images.end()) return std::nullopt;
  return found->second.size;
}

std::optional<Image> AppHandle::page_image(std::uint64_t rid) const {
  std::lock_guard lock(core_->resources_mutex);
  const auto found = core_->images.find(rid);
  if (found == core_->images.end()) return std::nullopt;
  return found->second;
}

Result<void> AppHandle::open_external(const std::string& url) const {
  auto core = core_;
  auto opened = core_->on_main<bool>([core, url]() -> Result<bool> {
    if (auto done = core->backend->open_external(url); !done) return done.error();
    return true;
  });
  if (!opened) return opened.error();
  return {};
}

bool AppHandle::open_through_opener(const std::string& label, const std::string& document_url,
                                    const std::string& url) const {
  return core_->open_through_opener(label, document_url, url);
}

void AppHandle::on_window_create(std::function<void(const AppHandle&, WindowSpec&)> adjust) const {
  std::lock_guard lock(core_->hooks_mutex);
  core_->window_create_hooks.push_back(std::move(adjust));
}

void AppHandle::on_window_event(std::function<void(const Window&, WindowEvent&)> handler) const {
  std::lock_guard lock(core_->hooks_mutex);
  core_->window_event_handlers.push_back(std::move(handler));
}

void AppHandle::on_page_notification(
    std::function<void(const AppHandle&, const std::string&, const PageNotification&)> handler)
    const {
  std::lock_guard lock(core_->hooks_mutex);
  core_->page_notification_handlers.push_back(std::move(handler));
}

void AppHandle::on_download_ended(
    std::function<void(const AppHandle&, const DownloadOutcome&)> handler) const {
  std::lock_guard lock(core_->hooks_mutex);
  core_->download_handlers.push_back(std::move(handler));
}

void AppHandle::on_exit(std::function<void(const AppHandle&)> handler) const {
  std::lock_guard lock(core_->hooks_mutex);
  core_->exit_handlers.push_back(std::move(handler));
}

bool AppHandle::run_on_main_thread_after(std::chrono::milliseconds delay,
                                         std::function<void()> task) const {
  return core_->backend->post_after(delay, std::move(task));
}

Result<WindowPlacement> AppHandle::window_placement(const std::string& label) const {
  auto core = core_;
  return core_->on_main<WindowPlacement>(
      [core, label] { return core->backend->window_placement(label); });
}

Result<void> AppHandle::change_placement(const std::string& label,
                                         const PlacementChange& change) const {
  auto core = core_;
  auto changed = core_->on_main<bool>([core, label, change]() -> Result<bool> {
    if (auto done = core->backend->change_placement(label, change); !done) return done.error();
    return true;
  });
  if (!changed) return changed.error();
  return {};
}

std::vector<Monitor> AppHandle::monitors() const {
  auto core = core_;
  auto listed = core_->on_main<std::vector<Monitor>>(
      [core]() -> Result<std::vector<Monitor>> { return core->backend->monitors(); });
  return listed ? listed.value() : std::vector<Monitor>{};
}

bool AppHandle::positions_windows() const {
  return core_->backend->positions_windows();
}

std::string AppHandle::user_folder(UserFolder folder) const {
  return core_->backend->user_folder(folder);
}

void AppHandle::message_dialog(const MessageDialogOptions& options,
                               std::function<void(bool)> done) const {
  core_->backend->message_dialog(options, std::move(done));
}

void AppHandle::open_dialog(
    const OpenDialogOptions& options,
    std::function<void(std::optional<std::vector<std::string>>)> done) const {
  core_->backend->open_dialog(options, std::move(done));
}

void AppHandle::save_dialog(const SaveDialogOptions& options,
                            std::function<void(std::optional<std::string>)> done) const {
  core_->backend->save_dialog(options, std::move(done));
}

// ---- App and its builder -------------------------------------------------------------------

void App::run() {
  core_->backend->run(*core_);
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
  core->setup = std::move(setup_);
  core->window_event_handlers = std::move(window_event_handlers_);
  core->services = std::move(services_);
  const AppHandle app = core->handle();
  for (auto& service : core->services) {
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
