#pragma once
// The framework's shared core behind every AppHandle and Window. Internal to the framework.

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "framework/app.hpp"
#include "framework/image_budget.hpp"
#include "framework/leave_checks.hpp"
#include "framework/load_recovery.hpp"
#include "framework/page_menus.hpp"
#include "framework/permissions.hpp"
#include "framework/thread_pool.hpp"

namespace tarn {

inline constexpr const char* kLoopGone = "the event loop is no longer running";

class AppCore : public BackendHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppConfig config, std::unique_ptr<Backend> backend);
  ~AppCore() override;

  AppHandle handle() { return AppHandle(shared_from_this()); }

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
  // The user's answer for an origin key and kind, if one is kept; main thread.
  std::optional<bool> remembered_permission(const std::string& origin, PermissionKind kind);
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

  AppConfig config;
  std::unique_ptr<Backend> backend;
  ThreadPool runtime{4};
  // Blocking file reads and image decoding, apart from the commands.
  ThreadPool file_work{2, "tarn-file-work"};

  std::vector<std::unique_ptr<Service>> services;
  CommandTable commands;  // filled while the application is built, read-only afterwards
  SetupRoutine setup;

  // Hooks: the builder's, then the services'.
  std::mutex hooks_mutex;
  std::vector<WindowEventHandler> window_event_handlers;
  std::vector<std::function<void(const AppHandle&, WindowSpec&)>> window_create_hooks;
  std::vector<std::function<void(const AppHandle&)>> exit_handlers;
  std::vector<std::function<void(const AppHandle&, const std::string&, const PageNotification&)>>
      page_notification_handlers;
  std::vector<std::function<void(const AppHandle&, const DownloadOutcome&)>> download_handlers;

  // Permissions; main thread only. The user's answers are read on the first request. Requests
  // waiting for the same question share the one prompt.
  std::unique_ptr<RememberedPermissions> remembered_permissions;
  std::map<std::pair<std::string, PermissionKind>, std::vector<std::function<void(bool)>>>
      permission_prompts;

  std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  std::mutex windows_mutex;
  std::vector<std::string> windows;  // labels of live windows, in creation order

  std::mutex listeners_mutex;
  std::multimap<std::string, std::pair<ListenerId, std::function<void(const Json&)>>> listeners;
  std::atomic<ListenerId> next_listener{1};

  std::mutex menu_mutex;
  std::vector<MenuListener> menu_listeners;

  // Tray icons; changed on the main thread only.
  std::optional<TraySettings> configured_tray;  // until a tray of its identifier takes its place
  std::set<std::string> trays;                  // identifiers of the trays the application made
  std::map<std::string, TrayIconListener> tray_listeners;

  std::mutex resources_mutex;
  std::map<std::uint64_t, Image> images;  // page-created images by resource id
  ImageBudget image_memory;  // the kept images' pixels and those of the images being decoded
  std::uint64_t next_resource = 1;
  PageMenus page_menus;  // menus and tray items pages built; main thread only

  // Launch events; registered while services start, read on the main thread.
  std::mutex launch_mutex;
  std::vector<
      std::function<void(const AppHandle&, const std::vector<std::string>&, const std::string&)>>
      second_launch_handlers;
  std::vector<std::function<void(const AppHandle&)>> activate_handlers;
  std::vector<std::function<void(const AppHandle&, const std::vector<std::string>&, bool)>>
      open_handlers;

  // Main thread only; made on the first report.
  std::shared_ptr<PageRecovery> recovery;

  // Windows the shell opened for pages, by label, to the configured window whose page opened the
  // first of them; main thread only. They are no window of the set: no grant reaches their pages,
  // and their window events reach no handler.
  std::map<std::string, std::string> popups;
  unsigned popups_opened = 0;  // labels are never used twice in one run

  LeaveChecks quit_checks;  // main thread only

  std::mutex shortcuts_mutex;
  std::map<int, std::function<void(ShortcutState)>> shortcuts;
  int next_shortcut = 1;
};

}  // namespace tarn
