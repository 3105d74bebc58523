#pragma once
// An in-memory backend for unit tests: records what the framework asks of it and lets a test
// raise platform events. The thread that calls init() is its main thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/shell_config.hpp"
#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace tarn::testing {

struct FakeWindow {
  WindowSpec spec;
  std::string url;
  bool visible = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  Point position = {};               // from the settings' x and y, or where the desktop put it
  Size size = {};                    // from the settings' width and height
  // What its page was sent, in order: scripts as given, and page events as
  // `dispatch(<event>,<payload>)` in JSON, the call its bridge gets.
  std::vector<std::string> scripts;
};

// A dialog on screen, waiting for the test to answer it as the user would.
template <class Options, class Answer>
struct PendingDialog {
  Options options;
  std::function<void(Answer)> done;
};

class FakeBackend final : public Backend {
 public:
  ~FakeBackend() override {
    if (on_destroyed) on_destroyed();
  }
  // Called as the backend goes, on the thread that drops it.
  std::function<void()> on_destroyed;

  // ApplicationBackend
  Result<void> init(const AppConfig& config) override;
  LaunchRole launch_role() const override { return role; }
  int forward_launch() override;
  void run(BackendHost& host) override;
  void quit() override;
  Result<Image> decode_image(const std::vector<std::uint8_t>& bytes,
                             const ImageSizeCheck& admit) override;
  std::string user_folder(UserFolder folder) override;
  Result<void> open_external(const std::string& url) override;

  // LoopBackend
  bool post(std::function<void()> task) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool is_main_thread() const override;

  // WindowBackend
  Result<void> create_window(const WindowSpec& spec, const std::string& url,
                             const Image& icon) override;
  Result<void> window_op(const std::string& label, WindowOp op) override;
  Result<bool> window_query(const std::string& label, WindowQuery query) override;
  Result<WindowProperties> window_properties(const std::string& label) override;
  std::vector<Monitor> monitors() override;
  bool positions_windows() const override { return places_windows; }
  Result<Point> cursor_position() override;
  Result<void> toggle_devtools(const std::string& label) override;
  Result<WindowPlacement> window_placement(const std::string& label) override;
  Result<void> change_placement(const std::string& label, const PlacementChange& change) override;
  void evaluate_script(const std::string& label, std::string script) override;
  void deliver_event(const std::string& label, std::string_view event,
                     const Json& payload) override;
  void ask_page_to_leave(const std::string& label, std::function<void(bool)> answer) override;

  // DialogBackend
  void message_dialog(const MessageDialogOptions& options, std::function<void(bool)> done) override;
  void close_message_dialog(const std::string& tag) override;
  void open_dialog(const OpenDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save_dialog(const SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) override;

  // MenuBackend
  Result<void> install_app_menu(const std::vector<MenuNode>& menu) override;
  Result<void> set_menu_item_enabled(const std::string& item_id, bool enabled) override;
  Result<void> popup_page_menu(const std::string& label, const std::vector<MenuNode>& menu,
                               std::optional<Point> at) override;
  Result<void> set_page_menu_bar(const std::string& label,
                                 const std::optional<PageMenuBar>& bar) override;

  // TrayBackend
  Result<void> set_tray(const TraySettings& tray) override;
  Result<void> set_page_tray(std::uint64_t rid, const std::string& label,
                             const std::optional<PageTraySettings>& tray) override;

  // ShortcutBackend
  Result<void> register_shortcut(int shortcut_id, const Shortcut& shortcut) override;

  // RecoveryBackend
  Result<void> load_page(const std::string& label, const std::string& url) override;
  Result<void> show_offline_page(const std::string& label, const OfflinePage& page) override;
  Result<void> end_web_process(const std::string& label) override;
  bool ping_page(const std::string& label, std::function<void()> answered) override;

  // ---- Test controls, on the test's (main) thread ----

  // Reports the loop ready (windows are created, setup runs) without blocking; `opened_urls` as
  // when the desktop started the application to open them.
  void start(BackendHost& host, const std::vector<std::string>& opened_urls = {});
  // What the desktop does to a running application: a later launch, Activate, Open.
  void raise_second_launch(const std::vector<std::string>& arguments,
                           const std::string& working_directory);
  void raise_activate();
  void raise_open(const std::vector<std::string>& urls);
  // Runs the tasks posted so far.
  void pump();
  // Runs posted tasks until `done` holds or the time-out passes; returns `done()`.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The loop is gone: later posts fail and queued tasks are dropped.
  void close_loop();
  // Lets every delay asked for so far pass: their tasks run now, in the order they were posted.
  void run_delayed();
  // The application quits (the loop has ended, the windows still exist).
  void raise_exit();

  void raise_window_event(const std::string& label, WindowEvent::Kind kind);
  void press_shortcut(int shortcut_id, ShortcutState state);
  // The page in `label`, showing `document_url`, asks for a new window on `url`; the request
  // names `referrer` (none: the document itself), from a click in that document. A window of the
  // shell is created in `windows` (its `url` the request's), as the engine would make it.
  NewWindow request_new_window(const std::string& label, const std::string& document_url,
                               const std::string& url,
                               std::optional<std::string> referrer = std::nullopt);
  // A click on a custom menu item in the menu bar of `window`: delivered only while it is
  // enabled, as a native menu would.
  void click_menu_item(const std::string& item_id, const std::string& window = "main");
  // What the standard Quit item does, in a menu bar or a tray menu.
  void choose_quit();
  void raise_tray_icon_event(const std::string& tray_id, const TrayIconEvent& event);
  // A click on the entry with this label in a tray's menu: an enabled custom item reports its
  // identifier, the standard Quit item asks to quit (choose_quit). False when the tray
  // has no such entry.
  bool click_tray_item(const std::string& tray_id, const std::string& label);
  // What the engine would report about a window's page.
  void raise_page_health(const std::string& label, const PageHealth& event);

  // The engine asks, for the page in `label`, for a permission; the slot holds the answer once
  // it is given (at once, or when the test answers the prompt).
  std::shared_ptr<std::optional<bool>> request_permission(const std::string& label,
                                                          const PermissionRequest& request);
  // What the engine is told before any page asks.
  std::optional<bool> known_permission(const PermissionRequest& request);
  // The page in `label` showed a web notification.
  void show_page_notification(const std::string& label, const PageNotification& notification);
  // A download the user saved ended.
  void end_download(const DownloadOutcome& outcome);

  // A new document replaced the page in `label`.
  void replace_page(const std::string& label);
  // A click on the entry with this text in the page menu last popped up in `label`, or in the
  // page menu bar or page tray item shown for it; delivered only while enabled. False when
  // there is no such entry.
  bool click_page_popup_item(const std::string& label, const std::string& text);
  bool click_page_bar_item(const std::string& label, const std::string& text);
  bool click_page_tray_item(std::uint64_t rid, const std::string& text);
  void raise_page_tray_event(std::uint64_t rid, const TrayIconEvent& event);

  LaunchRole role = LaunchRole::primary;
  int forward_status = 0;
  // Calls of forward_launch(); shared, so that it outlives a backend whose application failed
  // to build.
  std::shared_ptr<int> forwarded = std::make_shared<int>(0);

  // "op label" for every window operation and query asked for, in order ("show main").
  std::vector<std::string> log;
  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> created;  // labels in creation order
  std::map<int, Shortcut> shortcuts;
  // Operations and shortcut keys that fail.
  std::set<std::pair<std::string, WindowOp>> failing_ops;
  std::set<std::pair<std::string, WindowQuery>> failing_queries;
  std::set<std::string> refused_shortcut_keys;
  std::vector<std::string> opened_externally;     // URLs handed to the user's default applications
  std::optional<std::vector<MenuNode>> app_menu;  // the installed menu bar
  std::map<std::string, bool> menu_enabled;       // custom item id to its native enabled flag
  std::vector<std::string> menu_changes;          // "enable new_job", "disable go_jobs", in order
  std::set<std::string> refused_menu_items;       // items whose enabled flag cannot change
  std::optional<std::string> refuse_menu_install;
  std::map<std::string, TraySettings> trays;  // shown tray icons by identifier
  std::vector<std::string> tray_changes;      // "show main-tray", "update main-tray", in order
  std::optional<std::string> refuse_tray;     // set_tray fails with this text
  int quit_requests = 0;                      // calls of quit()
  // Pages whose leave check asks the user: their checks wait in `leave_dialogs` for the test to
  // answer (true: leave, false: stay). Every other page lets go at once.
  std::set<std::string> pages_that_ask;
  std::vector<std::pair<std::string, std::function<void(bool)>>> leave_dialogs;
  std::vector<std::string> leave_checks;  // labels asked, in order
  struct PagePopup {
    std::string label;
    std::vector<MenuNode> menu;
    std::optional<Point> at;
  };
  std::vector<PagePopup> page_popups;  // context menus shown, in order
  // Page menus shown as menu bars, by window (absent: the application's own bar shows).
  std::map<std::string, PageMenuBar> page_menu_bars;
  std::set<std::string> windows_without_menu_bar;  // refuse to show a page menu bar
  struct ShownPageTray {
    std::string label;
    PageTraySettings settings;
  };
  std::map<std::uint64_t, ShownPageTray> page_trays;  // page tray items shown, by resource id
  std::vector<Monitor> monitor_list{Monitor{"fake", {0, 0}, {1920, 1080}, 1}};
  // False stands for a Wayland session: the compositor places the windows.
  bool places_windows = true;
  // Dialogs shown and not yet answered, oldest first; a test answers one by calling its `done`.
  // A message dialog closed by its tag is answered `false` and its `done` emptied.
  std::vector<PendingDialog<MessageDialogOptions, bool>> message_dialogs;
  std::vector<std::string> closed_dialog_tags;  // every close_message_dialog, in order
  std::vector<PendingDialog<OpenDialogOptions, std::optional<std::vector<std::string>>>>
      open_dialogs;
  std::vector<PendingDialog<SaveDialogOptions, std::optional<std::string>>> save_dialogs;
  // Page recovery: "load main <url>", "offline main <button>", "end main", in order.
  std::vector<std::string> page_actions;
  std::map<std::string, OfflinePage> offline_pages;  // the last one shown in each window
  // Pings not answered yet, oldest first; a test answers one by calling it.
  std::vector<std::pair<std::string, std::function<void()>>> pings;
  // The delay of every post_after, in order.
  std::vector<std::chrono::milliseconds> delays;
  // Images whose size check passed, so that their pixels would have been decoded.
  std::atomic<int> images_decoded{0};
  // Runs on the decoding thread after the size check passed; set before any image is decoded.
  std::function<void()> while_decoding;

 private:
  BackendHost* host_ = nullptr;
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::function<void()>> delayed_;
  bool closed_ = false;
  bool quit_ = false;
};

std::string op_name(WindowOp op);

// A shell configuration for tests: the shell's window set under a loopback origin.
ShellConfig test_config(const std::string& origin = "http://127.0.0.1:47310");
// What the framework is told of that configuration.
AppConfig test_app_config(const std::string& origin = "http://127.0.0.1:47310");

// An application over a fresh fake backend; the builder is prepared by the caller.
struct TestApp {
  FakeBackend* backend;  // owned by the app
  App app;
  AppHandle handle() const { return app.handle(); }
  // Ends the loop first, so that no runtime task is left waiting for the main thread.
  ~TestApp() { backend->close_loop(); }
};
TestApp build_test_app(AppBuilder builder, AppConfig config = test_app_config());
// The same, with the backend set up by `prepare` before the application is built on it.
TestApp build_test_app(AppBuilder builder, const std::function<void(FakeBackend&)>& prepare);

// Sends a page call as the backend would and returns its answer once given (pumping meanwhile).
Result<Json> call_command(TestApp& app, const std::string& label, const std::string& url,
                          const std::string& command, Json args = Json(Json::Object{}));

}  // namespace tarn::testing
