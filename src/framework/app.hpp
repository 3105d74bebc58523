#pragma once
// The application framework: windows by label, managed state looked up by type, page events,
// command routing, main-thread tasks and the async runtime, over a platform backend.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/app_config.hpp"
#include "framework/backend.hpp"
#include "framework/commands.hpp"
#include "framework/json.hpp"
#include "framework/menu.hpp"
#include "framework/page_call.hpp"
#include "framework/panic.hpp"
#include "framework/result.hpp"
#include "framework/tray_event.hpp"
#include "framework/window_event.hpp"

namespace tarn {

class AppCore;
class Service;
class AppHandle;

// A window addressed by label. Operations may be called from any thread: off the main thread
// they are posted to it and wait for its answer. Each reports failure (no such window, loop gone,
// application ended). Like AppHandle it does not keep the application alive.
class Window {
 public:
  Window(std::weak_ptr<AppCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  AppHandle app() const;

  Result<void> show() const { return op(WindowOp::show); }
  Result<void> hide() const { return op(WindowOp::hide); }
  Result<void> set_focus() const { return op(WindowOp::set_focus); }
  // Brings the window forward: shows it, then asks for focus even when showing failed (the
  // window may be up already). The first failure, if any.
  Result<void> show_and_focus() const;
  // Asks the window to close, as its close control would: window-event listeners may prevent it.
  Result<void> close() const { return op(WindowOp::request_close); }
  Result<void> minimize() const { return op(WindowOp::minimize); }
  Result<void> maximize() const { return op(WindowOp::maximize); }
  Result<void> unmaximize() const { return op(WindowOp::unmaximize); }
  // Starts a user-driven move from the current pointer position.
  Result<void> start_dragging() const { return op(WindowOp::start_dragging); }
  Result<bool> is_maximized() const { return query(WindowQuery::is_maximized); }
  // Maximizes a window that is not maximized and restores one that is; the new state.
  Result<bool> toggle_maximize() const;
  Result<bool> is_visible() const { return query(WindowQuery::is_visible); }

  // Runs a script in the window's page; does not wait for it. Any thread.
  Result<void> eval(std::string script) const;

 private:
  Result<void> op(WindowOp op) const;
  Result<bool> query(WindowQuery query) const;

  std::weak_ptr<AppCore> core_;
  std::string label_;
};

// A tray icon addressed by identifier; what its icon-event listener is given.
class TrayIcon {
 public:
  TrayIcon(std::weak_ptr<AppCore> core, std::string id)
      : core_(std::move(core)), id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  AppHandle app() const;

 private:
  std::weak_ptr<AppCore> core_;
  std::string id_;
};

using ListenerId = std::uint64_t;

struct MenuEvent {
  std::string id;      // the identifier of the activated custom item
  std::string window;  // the window whose menu bar it is in; "" for a tray menu
};

using MenuListener = std::function<void(const AppHandle&, const MenuEvent&)>;
using TrayIconListener = std::function<void(const TrayIcon&, const TrayIconEvent&)>;

// The application handle: cheap to clone, usable from any thread. It does not keep the
// application alive (the App owns it), so a handle may be kept anywhere, in a stored callback
// too. Once the application has ended its calls do nothing and report failure where they can;
// those that can only answer with a value the application gives (config(), state(), ...) panic.
class AppHandle {
 public:
  explicit AppHandle(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  // Whether the application has not ended yet.
  bool alive() const { return !core_.expired(); }

  const AppConfig& config() const;

  // Who this process is among the application's launches (settled before services start).
  LaunchRole launch_role() const;
  // Secondary only: hands this launch to the running instance; its exit status.
  int forward_launch() const;
  // Later launches handed to this instance (arguments with the program path first, and the
  // working directory), on the main thread.
  void on_second_launch(
      std::function<void(const AppHandle&, const std::vector<std::string>&, const std::string&)>
          handler) const;
  // The desktop asked the running application to come forward, on the main thread.
  void on_activate(std::function<void(const AppHandle&)> handler) const;
  // URLs the desktop opened the application with, on the main thread: `at_launch` when they
  // started it (before the windows and setup), otherwise while it runs.
  void on_open_urls(
      std::function<void(const AppHandle&, const std::vector<std::string>&, bool at_launch)>
          handler) const;

  std::optional<Window> get_window(std::string_view label) const;
  // A window of the set or one a page opened: for what acts on the window the user is in, such
  // as zoom. Main thread.
  std::optional<Window> shown_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Registers state of type T. When a record of that type exists it stays, `value` is dropped,
  // and the result is false.
  template <class T>
  bool manage(T value) const {
    return manage_erased(typeid(T), std::make_shared<T>(std::move(value)));
  }
  // The registered record of type T, or nullptr.
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_state(typeid(T)));
  }
  // The registered record of type T; its absence is a programming error and panics.
  template <class T>
  T& state(std::source_location location = std::source_location::current()) const {
    auto found = try_state<T>();
    if (!found) panic(std::string("state not managed: ") + typeid(T).name(), location);
    return *found;
  }

  // The registered service of type T, or nullptr.
  template <class T>
  T* service() const {
    for (auto* s : services()) {
      if (auto* found = dynamic_cast<T*>(s)) return found;
    }
    return nullptr;
  }

  // Queues a task for the main thread; false only when the event loop is gone.
  bool run_on_main_thread(std::function<void()> task) const;
  bool is_main_thread() const;
  // Runs a task on the async runtime.
  void spawn(std::function<void()> task) const;

  // Sends a page event to every page of local content and to native listeners. Any thread.
  void emit(std::string_view event, const Json& payload) const;
  // The same, to one window's page only.
  void emit_to(const std::string& label, std::string_view event, const Json& payload) const;
  ListenerId listen(std::string event, std::function<void(const Json&)> handler) const;
  void unlisten(ListenerId id) const;

  // Main thread. Installs the application's menu bar.
  Result<void> set_app_menu(const std::vector<MenuNode>& menu) const;
  // A handle on the application menu's custom item `id`. Its changes may come from any thread
  // and are carried out on the main thread; they are refused until a menu holding it is installed.
  std::shared_ptr<MenuItem> app_menu_item(std::string id) const;
  // Adds an application-wide menu listener: every menu event, in registration order, on the
  // main thread.
  void on_menu_event(MenuListener listener) const;

  // Any thread; carried out on the main thread. Shows a tray icon whose icon events go to
  // `on_icon_event` (on the main thread) and adds `on_menu_event`, when given, as an
  // application-wide menu listener. The configured tray of the same identifier becomes this one:
  // it keeps the configured image, title and tooltip where `settings` has none, and takes
  // everything else from `settings`. Another tray of an identifier already shown is an error.
  // Nothing is registered when the platform refuses the icon.
  Result<TrayIcon> create_tray(TraySettings settings, TrayIconListener on_icon_event,
                               MenuListener on_menu_event = {}) const;

  // Grabs a system-wide shortcut; the handler runs on the main thread.
  Result<void> register_global_shortcut(const Shortcut& shortcut,
                                        std::function<void(ShortcutState)> handler) const;

  // Ends the event loop, asking nobody. Any thread.
  void exit() const;

  // ---- What the platform services build on ----

  // What the caller's grants of `key` let the service act on, as a service receives it with a
  // call (PageCall::scope); nothing when they do not allow the call.
  std::optional<Scope> granted_scope(std::string_view key, const std::string& window_label,
                                     const std::string& document_url) const;
  // The size of the image a page made under resource id `rid` (the image commands), and a copy
  // of it, if it is still held; ids are never reused and images never change. Any thread.
  std::optional<Size> page_image_size(std::uint64_t rid) const;
  std::optional<Image> page_image(std::uint64_t rid) const;
  // Opens a URL with the user's default application for it, as it is: the caller has checked it.
  // Any thread.
  Result<void> open_external(const std::string& url) const;
  // Whether the page in `label` showing `document_url` may have `url` opened through the opener
  // (its grant and scope), and then opens it. Main thread.
  bool open_through_opener(const std::string& label, const std::string& document_url,
                           const std::string& url) const;

  // Registered while the services start. Adjusts each window's settings just before the window
  // is created, on the main thread, in registration order.
  void on_window_create(std::function<void(const AppHandle&, WindowSpec&)> adjust) const;
  // Registered while the services start. Listens to the window events of every window, after the
  // listeners the application was built with.
  void on_window_event(std::function<void(const Window&, WindowEvent&)> handler) const;
  // Registered while the services start. Shows the notifications pages make through the web's
  // Notification API, on the main thread.
  void on_page_notification(
      std::function<void(const AppHandle&, const std::string& label, const PageNotification&)>
          handler) const;
  // Registered while the services start. Hears how each download the user saved ended, on the
  // main thread.
  void on_download_ended(
      std::function<void(const AppHandle&, const DownloadOutcome&)> handler) const;
  // Runs when the application quits, on the main thread, while its windows still exist.
  void on_exit(std::function<void(const AppHandle&)> handler) const;
  // Queues a task for the main thread to run once `delay` has passed; false when the loop is
  // gone. Any thread.
  bool run_on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> task) const;

  // Any thread.
  Result<WindowPlacement> window_placement(const std::string& label) const;
  Result<void> change_placement(const std::string& label, const PlacementChange& change) const;
  std::vector<Monitor> monitors() const;
  // Main thread. See Backend::positions_windows.
  bool positions_windows() const;
  std::string user_folder(UserFolder folder) const;

  // Native dialogs (see Backend): main thread; `done` runs on the main thread.
  void message_dialog(const MessageDialogOptions& options, std::function<void(bool)> done) const;
  void open_dialog(const OpenDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) const;
  void save_dialog(const SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) const;

  // The framework's core while the application lives; panics once it has ended.
  std::shared_ptr<AppCore> core(std::source_location location = std::source_location::current()) const;

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::vector<Service*> services() const;
  std::shared_ptr<void> find_state(std::type_index type) const;

  std::weak_ptr<AppCore> core_;
};

// A platform service: started while the application is built, in registration order, and
// serving the page commands "plugin:<name>|<command>" it adds to the command table.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // On the building thread. What a service needs besides the application it is given when it
  // is made, as its own typed options.
  virtual Result<void> start(const AppHandle& app) {
    (void)app;
    return {};
  }
  // On the building thread, once the service has started. The service outlives its commands.
  virtual void add_commands(CommandTable& commands) { (void)commands; }
  // On the main thread, once the event loop has ended and before the worker threads are
  // stopped: ends what the service still runs on them (a transfer, a wait), so that they finish
  // soon. The service is dropped after the workers have stopped.
  virtual void stop() {}
};

// Adds the application's own page commands (those without a "plugin:" prefix, served to its own
// content only).
using CommandRegistration = std::function<void(CommandTable&)>;
using SetupRoutine = std::function<Result<void>(const AppHandle&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;

// The application: the one owner of the framework's core. Handles refer to it without keeping
// it, so it ends here, on the main thread: see end().
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  App(App&&) noexcept = default;
  App& operator=(App&&) = delete;
  ~App();
  AppHandle handle() const { return AppHandle(core_); }
  // Runs the event loop on the calling thread until the application quits, then ends it.
  void run();
  // Ends the application, once: the services stop what they run on the workers, both worker
  // pools finish their tasks and are joined, then the services go (the last started first).
  // The core itself goes with the App. Main thread.
  void end();

 private:
  std::shared_ptr<AppCore> core_;
};

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder& service(std::unique_ptr<Service> service);
  AppBuilder& commands(CommandRegistration add);
  AppBuilder& setup(SetupRoutine routine);
  AppBuilder& on_window_event(WindowEventHandler handler);
  // Starts the services in order over a backend whose init() has succeeded.
  Result<App> build(AppConfig config, std::unique_ptr<Backend> backend);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  CommandRegistration add_commands_;
  SetupRoutine setup_;
  std::vector<WindowEventHandler> window_event_handlers_;
};

// Whether a page call comes from the application's own content: a document of the frontend
// location's origin, compared as parsed origins.
bool is_local_content(const AppConfig& config, std::string_view url);

}  // namespace tarn
