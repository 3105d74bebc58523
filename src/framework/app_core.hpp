#pragma once
// The framework's core behind every AppHandle and Window: the App owns it, handles refer to it.
// It composes each feature's state, which keeps its own lock or is the main thread's alone.
// Internal to the framework.

#include <future>
#include <mutex>
#include <source_location>

#include "framework/app.hpp"
#include "framework/app_trays.hpp"
#include "framework/handler_lists.hpp"
#include "framework/leave_checks.hpp"
#include "framework/load_recovery.hpp"
#include "framework/page_images.hpp"
#include "framework/page_menus.hpp"
#include "framework/web_permission_prompts.hpp"
#include "framework/thread_pool.hpp"
#include "framework/window_list.hpp"

namespace tarn {

inline constexpr const char* kLoopGone = "the event loop is no longer running";
inline constexpr const char* kAppEnded = "the application has ended";

class AppCore : public BackendHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppConfig config, std::unique_ptr<Backend> backend);
  ~AppCore() override;

  AppHandle handle() { return AppHandle(weak_from_this()); }

  // BackendHost, on the main thread.
  void loop_ready(const std::vector<std::string>& opened_urls) override;
  void second_launch(const std::vector<std::string>& arguments,
                     const std::string& working_directory) override;
  void activated() override;
  void urls_opened(const std::vector<std::string>& urls) override;
  void window_event(const std::string& label, WindowEvent& event) override;
  void page_call(PageCall call) override;
  void shortcut_event(int shortcut_id, ShortcutState state) override;
  void menu_event(const std::string& item_id, const std::string& window_label) override;
  void quit_requested() override;
  void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) override;
  bool open_through_opener(const std::string& label, const std::string& document_url,
                           const std::string& url) override;
  NewWindow new_window_requested(const NewWindowRequest& request) override;
  void exiting() override;
  void page_replaced(const std::string& label) override;
  void page_menu_item(const std::string& label, std::uint64_t rid) override;
  void page_tray_event(const std::string& label, std::uint64_t rid,
                       const TrayIconEvent& event) override;
  void page_health(const std::string& label, const PageHealth& event) override;
  void permission_requested(const std::string& label, const PermissionRequest& request,
                            std::function<void(bool allowed)> answer) override;
  std::optional<bool> permission_known(const PermissionRequest& request) override;
  void page_notification(const std::string& label, const PageNotification& notification) override;
  void download_ended(const DownloadOutcome& outcome) override;

  // Runs a call that passed the checks where its table entry says; it answers from there.
  void run_command(const Command& command, PageCall call);
  // Whether the page in `label` showing `document_url` may have `url` opened through the opener:
  // its grant of "open_url" and the scope that grant carries.
  bool opener_may_open(const std::string& label, const std::string& document_url,
                       const std::string& url) const;

  // Runs `work` on the main thread and waits for its result; directly when already there.
  template <class T>
  Result<T> on_main(std::function<Result<T>()> work) {
    if (backend->is_main_thread()) return work();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    if (!backend->post([promise, work = std::move(work)] { promise->set_value(work()); })) {
      return Error{kLoopGone};
    }
    try {
      return future.get();
    } catch (const std::future_error&) {
      // The loop ended with the task still queued.
      return Error{kLoopGone};
    }
  }

  // Panics unless called on the main thread: for what only the main thread may touch.
  void expect_main_thread(std::source_location location = std::source_location::current()) const;

  // The application's end (App::end); once.
  void end();

  AppConfig config;
  std::unique_ptr<Backend> backend;
  ThreadPool runtime{4};
  // Blocking file reads and image decoding, apart from the commands.
  ThreadPool file_work{2, "tarn-file-work"};

  std::vector<std::unique_ptr<Service>> services;
  CommandTable commands;  // filled while the application is built, read-only afterwards
  SetupRoutine setup;
  bool ended = false;  // main thread

  // Hooks: the builder's, then the services'.
  HandlerList<WindowEventHandler> window_event_handlers;
  HandlerList<std::function<void(const AppHandle&, WindowSpec&)>> window_create_hooks;
  HandlerList<std::function<void(const AppHandle&)>> exit_handlers;
  HandlerList<std::function<void(const AppHandle&, const std::string&, const PageNotification&)>>
      page_notification_handlers;
  HandlerList<std::function<void(const AppHandle&, const DownloadOutcome&)>> download_handlers;
  HandlerList<MenuListener> menu_listeners;
  // Launch events; registered while services start.
  HandlerList<
      std::function<void(const AppHandle&, const std::vector<std::string>&, const std::string&)>>
      second_launch_handlers;
  HandlerList<std::function<void(const AppHandle&)>> activate_handlers;
  HandlerList<std::function<void(const AppHandle&, const std::vector<std::string>&, bool)>>
      open_handlers;

  std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  WindowList windows;
  EventListeners listeners;
  NumberedHandlers<std::function<void(ShortcutState)>> shortcuts;
  ResourceIds resource_ids;
  PageImages images{resource_ids};

  // Main thread only.
  WebPermissionPrompts web_permission_prompts;
  AppTrays trays;
  PageMenus page_menus;  // menus and tray items pages built
  std::shared_ptr<PageRecovery> recovery;  // made on the first report
  LeaveChecks quit_checks;
};

}  // namespace tarn
