#pragma once
// The seam between the framework and a window system. A backend owns the event loop, the native
// windows and their web views; it knows nothing of menus' meaning, deep links or permissions.
// Unless a function says otherwise it is called on the main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_config.hpp"
#include "framework/geometry.hpp"
#include "framework/image.hpp"
#include "framework/json.hpp"
#include "framework/menu.hpp"
#include "framework/new_windows.hpp"
#include "framework/page_call.hpp"
#include "framework/web_permissions.hpp"
#include "framework/result.hpp"
#include "framework/tray_event.hpp"
#include "framework/window_event.hpp"

namespace tarn {

enum class WindowOp {
  show,
  hide,
  set_focus,
  request_close,
  minimize,
  maximize,
  unmaximize,
  start_dragging
};
enum class WindowQuery { is_maximized, is_visible };

// A further tray item a page shows beside the shell's own, shown or hidden.
struct PageTraySettings {
  TraySettings item;
  bool visible = true;
};

struct Monitor {
  std::string name;
  Point position;  // physical pixels
  Size size;
  double scale_factor = 1;
  // What is left of the monitor for windows once panels and docks have their share, in the units
  // of WindowPlacement (logical pixels). Empty when the window system does not say: all of it.
  Bounds work_area{};
};

// What the page may ask about a window; sizes and positions in physical pixels.
struct WindowProperties {
  std::string title;
  Point inner_position, outer_position;
  Size inner_size, outer_size;
  double scale_factor = 1;
  bool always_on_top = false, closable = true, decorated = true, enabled = true, focused = false,
       fullscreen = false, maximizable = true, maximized = false, minimizable = true,
       minimized = false, resizable = true, visible = false;
  std::string theme = "light";  // "light" or "dark"
  int monitor = -1;             // index into monitors(), -1 when off every monitor
};

// The user's folders, as the desktop names them (localised names included).
enum class UserFolder {
  home,
  config,
  data,
  cache,
  state,
  temp,
  download,
  document,
  desktop,
  picture,
  video,
  audio
};

// Whether an image of this size may be decoded; an error refuses it. Called on the decoding
// thread.
using ImageSizeCheck = std::function<Result<void>(Size)>;

// Where a window is and how it shows, as the window-state service keeps it: the position and size
// in the units of WindowSpec (logical pixels; the position is the frame's top-left corner),
// which give the same window again when a window is created with them.
struct WindowPlacement {
  Point position;
  Size size;
  bool maximized = false, fullscreen = false, minimized = false, decorated = true, visible = false;
  // All that shows of it from the position on: `size` and what is drawn around it (a client-side
  // header bar and border, the window manager's frame). Empty while it is not on screen.
  Size frame_size{};
};

// Changes to a live window's placement; each aspect that is set is applied.
struct PlacementChange {
  std::optional<Point> position;
  std::optional<Size> size;
  std::optional<bool> maximized, fullscreen, decorated, visible;
};

// Native dialogs. `parent_label` names the window they are modal to ("": none); an empty title or
// label leaves the platform's own.
enum class MessageLevel { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialogOptions {
  std::string parent_label;
  std::string title;
  std::string message;
  MessageLevel level = MessageLevel::info;
  MessageButtons buttons = MessageButtons::ok;
  std::string ok_label;      // the affirmative button: OK or Yes
  std::string cancel_label;  // the other one: Cancel or No
  std::string tag;           // a name to close it by (close_message_dialog); "": none
};

// Files a file dialog shows: a name and extensions without the dot ("png"; "*" for any).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  std::string parent_label;
  std::string title;
  std::string folder;  // where it starts; "": the platform's choice
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;  // choose folders instead of files
};

struct SaveDialogOptions {
  std::string parent_label;
  std::string title;
  std::string suggested_name;
  std::string folder;  // where it starts; "": the platform's choice
  std::vector<FileFilter> filters;
};

// What a backend reports about a window's page, for the framework to keep it going.
enum class ProcessEnd { crashed, memory_limit, requested };

struct PageHealth {
  enum class Kind {
    unreachable,      // a document of the application could not be loaded: `url`, `reason`
    loaded,           // a document of the application committed: `url`
    process_ended,    // the page's web process ended (`end`); `url` is the document it showed
    unresponsive,     // the engine found the page not answering
    retry_requested,  // the user asked the offline page to try again
    online,           // the network became available
    // Modal UI the page waits on (a print dialog, a file chooser, a script dialog, a permission
    // prompt, an authentication dialog) opened / was answered or went away: one `user_answered`
    // follows each `awaiting_user`. A page waiting on its user is not stuck.
    awaiting_user,
    user_answered
  };
  PageHealth(Kind k, std::string u = {}, std::string r = {})
      : kind(k), url(std::move(u)), reason(std::move(r)) {}

  Kind kind;
  std::string url;
  std::string reason;  // plain words: what failed
  ProcessEnd end = ProcessEnd::crashed;
};

// The texts of the page a window shows instead of the application when it cannot show it.
struct OfflinePage {
  std::string title;
  std::string message;
  std::string attempted_at;  // the last attempt's time of day
  std::string button;
};

// A notification a page showed through the web's Notification API.
struct PageNotification {
  std::string title;
  std::string body;
};

// How a download the user chose a place for ended. `label` is the window whose page started it,
// `path` the file it was saved to (or was being saved to).
struct DownloadOutcome {
  enum class Kind { finished, failed, cancelled };
  Kind kind = Kind::finished;
  std::string label;
  std::string path;
  std::string reason;  // failed: plain words, what went wrong
};

// Who this process is among the launches of the application.
enum class LaunchRole {
  primary,    // the running instance: it opens the windows and takes later launches
  secondary,  // another process is the running instance: this launch is handed to it
  standalone  // no session bus: this process runs on its own
};

// What the backend calls into, always on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // The application was started: from its command line, or by the desktop through Activate or
  // Open (D-Bus activation), in which case `opened_urls` are the URLs it was opened with.
  virtual void loop_ready(const std::vector<std::string>& opened_urls) = 0;
  // A later launch handed over its arguments (program path first) and working directory.
  virtual void second_launch(const std::vector<std::string>& arguments,
                             const std::string& working_directory) = 0;
  // The desktop asked the running application to come forward (a launcher started it again).
  virtual void activated() = 0;
  // The desktop asked the running application to open URLs.
  virtual void urls_opened(const std::vector<std::string>& urls) = 0;
  virtual void window_event(const std::string& label, WindowEvent& event) = 0;
  virtual void page_call(PageCall call) = 0;
  virtual void shortcut_event(int shortcut_id, ShortcutState state) = 0;
  // A custom menu item was activated (clicked or its accelerator pressed), in the menu bar of
  // the window `window_label` or in a tray menu ("").
  virtual void menu_event(const std::string& item_id, const std::string& window_label) = 0;
  // The user asked the application to quit (its Quit item or key, in a menu bar or a tray
  // menu): the pages are asked first (LeaveChecks).
  virtual void quit_requested() = 0;
  // Something happened to the tray icon `tray_id`.
  virtual void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) = 0;
  // The page in `label`, showing `document_url`, went for a URL its window does not load (a
  // mailto: or tel: link, another web site, a new window that is no window of the shell): it goes
  // to the user's default application when the page holds the opener's grant and the URL is in
  // its scope. A window the shell opened for a page is judged by the grant of the window that
  // opened it (it has none of its own).
  // Whether it went.
  virtual bool open_through_opener(const std::string& label, const std::string& document_url,
                                   const std::string& url) = 0;
  // The page in `request.opener_label` asks for a new window. A window of the shell
  // (opens_shell_window) comes back with its label, and the backend makes it: the page's own
  // engine view for the request, in a window with no grants that closes without asking anyone.
  // Anything else is handed on as open_through_opener does, and comes back opened or dropped.
  virtual NewWindow new_window_requested(const NewWindowRequest& request) = 0;
  // The application is quitting: the loop has ended and the windows still exist.
  virtual void exiting() = 0;
  // A new document replaced the page in `label` (a navigation, a reload): what the old one
  // made goes with it.
  virtual void page_replaced(const std::string& label) = 0;
  // An entry `rid` of a menu the page in `label` built was chosen (in a popup, its menu bar or
  // its tray item's menu); the page's tray item `rid` had an icon event.
  virtual void page_menu_item(const std::string& label, std::uint64_t rid) = 0;
  virtual void page_tray_event(const std::string& label, std::uint64_t rid,
                               const TrayIconEvent& event) = 0;
  // Something happened to the page in `label` that keeps it from showing the application.
  virtual void page_health(const std::string& label, const PageHealth& event) = 0;
  // The page in `label` asks for something the web keeps behind a permission (see
  // decide_permission). `answer` runs once, on the main thread: before this returns when nobody
  // needs to be asked, after the user's answer otherwise.
  virtual void permission_requested(const std::string& label, const PermissionRequest& request,
                                    std::function<void(bool allowed)> answer) = 0;
  // The answer to a request as it stands, the user's remembered answers included; none when the
  // user would be asked. Nobody is asked.
  virtual std::optional<bool> permission_known(const PermissionRequest& request) = 0;
  // The page in `label` showed a web notification (it could only once it was granted).
  virtual void page_notification(const std::string& label,
                                 const PageNotification& notification) = 0;
  // A download the user chose a place for ended: saved, failed or cancelled. Downloads whose save
  // dialog was cancelled never started and are not reported.
  virtual void download_ended(const DownloadOutcome& outcome) = 0;
};

// The backend seam, by concern: one small interface each, so that a test double implements only
// what its tests use and a new capability adds one interface of its own. Backend is all of them,
// the one pointer the framework keeps. The interfaces are virtual bases: a platform may implement
// one in a class of its own and mix it into its backend, where that class's functions are the
// ones the framework calls.

// The application: its launch, running and ending its loop, and what needs no window.
class ApplicationBackend {
 public:
  virtual ~ApplicationBackend() = default;

  // Connects to the window system (fails when there is none: no display) and registers the
  // application under its identifier, which settles the launch role. A launch the desktop made
  // to serve the identifier on the bus fails when it cannot take that name.
  virtual Result<void> init(const AppConfig& config) = 0;
  virtual LaunchRole launch_role() const = 0;
  // Secondary only: hands this launch's arguments and working directory to the running instance
  // and returns the exit status it answers with.
  virtual int forward_launch() = 0;
  // Runs the event loop on the calling thread until quit; calls host.loop_ready() once, when the
  // application is started.
  virtual void run(BackendHost& host) = 0;
  // Any thread. Ends the loop, asking nobody.
  virtual void quit() = 0;
  // Any thread: touches no window. Decodes PNG, JPEG, GIF and ICO images; other formats are
  // refused. `admit` is asked about the size an image declares before its pixels are allocated,
  // and its error is returned as the decoding's.
  virtual Result<Image> decode_image(const std::vector<std::uint8_t>& bytes,
                                     const ImageSizeCheck& admit) = 0;
  // Any thread. The user's folder of that kind, as an absolute path.
  virtual std::string user_folder(UserFolder folder) = 0;
  // Opens a URL with the user's default application for it.
  virtual Result<void> open_external(const std::string& url) = 0;
};

// The main thread and the tasks queued for it.
class LoopBackend {
 public:
  virtual ~LoopBackend() = default;

  // Any thread. Queues a task for the main thread; false when the loop is gone.
  virtual bool post(std::function<void()> task) = 0;
  // Any thread. Queues a task for the main thread to run once `delay` has passed; false when the
  // loop is gone.
  virtual bool post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Any thread.
  virtual bool is_main_thread() const = 0;
};

// The windows, their pages and the screens they are on.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  virtual Result<void> create_window(const WindowSpec& settings, const std::string& url,
                                     const Image& icon) = 0;
  virtual Result<void> window_op(const std::string& label, WindowOp op) = 0;
  virtual Result<bool> window_query(const std::string& label, WindowQuery query) = 0;
  virtual Result<WindowProperties> window_properties(const std::string& label) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  // Whether this process decides where its windows go (X11). Under Wayland the compositor places
  // every window and tells no client where: positions are then neither set nor read back. Fixed
  // once init() has succeeded; main thread.
  virtual bool positions_windows() const { return true; }
  virtual Result<Point> cursor_position() = 0;
  virtual Result<void> toggle_devtools(const std::string& label) = 0;
  // A window's placement, and changes to it.
  virtual Result<WindowPlacement> window_placement(const std::string& label) = 0;
  virtual Result<void> change_placement(const std::string& label,
                                        const PlacementChange& change) = 0;
  // Runs a script in the window's page without waiting for it; queued until the page can take it.
  virtual void evaluate_script(const std::string& label, std::string script) = 0;
  // Hands a page event to the listeners of the window's page, if it is a document of the
  // application; queued with the window's scripts, in order.
  virtual void deliver_event(const std::string& label, std::string_view event,
                             const Json& payload) = 0;
  // Runs the leave check of the page in `label` (the web's beforeunload); a page that asks gets
  // the engine's leave-page dialog, brought forward with its window. `answer` runs once on the
  // main thread: true when the page let go (and for a window that is gone), false when the user
  // chose to stay. Nothing is closed either way.
  virtual void ask_page_to_leave(const std::string& label,
                                 std::function<void(bool leave)> answer) = 0;
};

// Message and file dialogs. They return at once and answer `done` once, on the main thread, when
// the user is done; other windows keep working meanwhile. The message dialog answers whether the
// affirmative button (OK, Yes) was chosen; the file dialogs answer the chosen paths, or none when
// cancelled.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;

  virtual void message_dialog(const MessageDialogOptions& options,
                              std::function<void(bool)> done) = 0;
  // Closes the open message dialogs shown with `tag`, each answered as not affirmed.
  virtual void close_message_dialog(const std::string& tag) = 0;
  virtual void open_dialog(const OpenDialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save_dialog(const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) = 0;
};

// The application's menu bar, and the menus pages build.
class MenuBackend {
 public:
  virtual ~MenuBackend() = default;

  // Installs the application's menu bar: on Linux, in every decorated window, now and later.
  virtual Result<void> install_app_menu(const std::vector<MenuNode>& menu) = 0;
  // Sets the enabled flag of an installed custom item; the backend keeps it for windows to come.
  virtual Result<void> set_menu_item_enabled(const std::string& item_id, bool enabled) = 0;
  // Menus a page built: their entries report through page_menu_item(label, rid), never
  // menu_event. Shows one as a context menu in the window, at `at` (logical pixels in the page)
  // or at the pointer.
  virtual Result<void> popup_page_menu(const std::string& label, const std::vector<MenuNode>& menu,
                                       std::optional<Point> at) = 0;
  // Shows a page's menu as the window's menu bar in place of the application's; none gives the
  // application's back as it is now.
  virtual Result<void> set_page_menu_bar(const std::string& label,
                                         const std::optional<PageMenuBar>& bar) = 0;
};

// The tray icons: the application's and the pages'.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;

  // Shows the tray icon `tray.id`, or gives the one of that identifier these settings and menu.
  // Its custom items report through menu_event, its icon through tray_icon_event; standard
  // items are performed by the backend and report nothing.
  virtual Result<void> set_tray(const TraySettings& tray) = 0;
  // Shows or updates (settings) or removes (none) the tray item `rid` of the page in `label`,
  // beside the application's own; its icon events come back through page_tray_event.
  virtual Result<void> set_page_tray(std::uint64_t rid, const std::string& label,
                                     const std::optional<PageTraySettings>& tray) = 0;
};

// System-wide shortcuts.
class ShortcutBackend {
 public:
  virtual ~ShortcutBackend() = default;

  // Grabs a system-wide shortcut; presses and releases come back as shortcut_event(id, ...).
  virtual Result<void> register_shortcut(int shortcut_id, const Shortcut& shortcut) = 0;
};

// Recovery of a window's page (see PageRecovery).
class RecoveryBackend {
 public:
  virtual ~RecoveryBackend() = default;

  // Loads a URL of the application in the page.
  virtual Result<void> load_page(const std::string& label, const std::string& url) = 0;
  // Shows the built-in offline page: no bridge, nothing granted; its button reports
  // retry_requested.
  virtual Result<void> show_offline_page(const std::string& label, const OfflinePage& page) = 0;
  // Ends the page's web process (a page stuck in a loop); a later load starts a new one.
  virtual Result<void> end_web_process(const std::string& label) = 0;
  // Asks the page's web process to answer; `answered` runs on the main thread once it has (or
  // the process is gone). False when there is no such window.
  virtual bool ping_page(const std::string& label, std::function<void()> answered) = 0;
};

class Backend : public virtual ApplicationBackend,
                public virtual LoopBackend,
                public virtual WindowBackend,
                public virtual DialogBackend,
                public virtual MenuBackend,
                public virtual TrayBackend,
                public virtual ShortcutBackend,
                public virtual RecoveryBackend {};

// The backend of this platform (defined by the platform folder that is linked in).
std::unique_ptr<Backend> make_platform_backend();

}  // namespace tarn
