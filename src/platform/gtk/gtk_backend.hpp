#pragma once
// The GTK 3 / WebKitGTK backend. One class implements the backend seam; its parts live in files
// by concern: the application and its loop (gtk_app.cpp), windows (gtk_window.cpp), web views and
// the page bridge (gtk_webview.cpp), menus and the menu bars (gtk_menus.cpp, gtk_page_menus.cpp),
// system-wide shortcuts (gtk_shortcuts.cpp), the tray icons (gtk_tray.cpp), message and file
// dialogs (gtk_dialogs.cpp), web permissions and notifications (gtk_permissions.cpp).
// All of it runs on the main thread unless a function says otherwise.

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/backend.hpp"
#include "framework/navigation.hpp"
#include "framework/page_document.hpp"
#include "framework/user_gestures.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_portal_shortcuts.hpp"
#include "platform/gtk/gtk_signal.hpp"
#include "platform/gtk/gtk_tray.hpp"

namespace tarn::gtk {

// One shell window: its GtkWindow, web view, menu bars, dialogs and document state. Its handlers
// get the record itself (the user data of its signals), and go with it: on_destroy drops the
// record from inside the window's "destroy", which disconnects every handler of its scope. A
// record dropped while its window lives (the backend going) destroys the window.
struct NativeWindow {
  explicit NativeWindow(GtkWindow* made);
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  std::string label;
  GtkWindow* const window;    // the record holds a reference
  GtkBox* content = nullptr;  // the menu bar, when the window has one, above the web view
  WebKitWebView* view = nullptr;
  bool decorated = false;
  bool has_menu_bar = false;
  GtkWidget* menu_bar = nullptr;       // the application's, hidden while a page's shows
  GtkWidget* page_menu_bar = nullptr;  // a menu bar the page built
  // The application menu bar's custom items by id; they go with the window.
  std::multimap<std::string, GtkWidget*> menu_items;
  GObjectPtr<GtkAccelGroup> page_accel;
  GtkWidget* context_menu = nullptr;  // the one its page showed last, while it is open
  // The bar of its downloads below the page, once it had one.
  GtkWidget* downloads = nullptr;
  // File choosers open over the window: answered as cancelled when the window goes.
  std::vector<GtkNativeDialog*> file_choosers;
  PageDocument document;      // what the top frame shows, and whether it can take scripts
  GdkRectangle configured{};  // the last configure event's geometry, to tell moves from resizes
  // Recovery (gtk_recovery.cpp): the offline page was asked for / is the committed document, and
  // the current load's failure was reported already.
  bool offline_pending = false;
  bool offline_shown = false;
  bool failure_reported = false;
  // Who started the top document's navigations (gtk_webview.cpp): the URL the shell itself asked
  // for next, and whether the load under way (through its redirects) is the shell's.
  std::string shell_load;
  bool shell_loading = false;
  // The latest navigations to a frame's origin that the top document's origin or a user's
  // gesture started: such a one that turns out to be the top document's may go to the browser.
  std::deque<std::string> asked_frame_loads;
  // Leaving the page (gtk_leave.cpp). A window a page opened closes as a browser's tab does: its
  // page's leave check first. `leave_answer` is the application's quit waiting on this page.
  bool closes_through_page = false;
  // A window a page opened (gtk_popups.cpp): its documents are handed no bridge token.
  bool opened_by_page = false;
  std::function<void(bool leave)> leave_answer;
  std::uint64_t leave_round = 0;    // a later check makes an earlier one's timers void
  bool leave_dialog_shown = false;  // the engine's leave-page dialog is up, not yet answered
  // The handlers of the window's, its view's and its menus' signals that reach this record or
  // the backend; last, so that they are disconnected before anything else of it goes.
  SignalScope signals;
};

struct TrackedDownload;  // gtk_downloads.cpp

struct GrabbedShortcut {
  int id;
  KeyCode keycode;
  unsigned modifiers;  // X11 modifier mask
};

// The Referer a request carries, or "" when it carries none (gtk_webview.cpp).
std::string referrer_of(WebKitURIRequest* request);

// A script of the shell's own in script world `world`, which no page world can see, run at the
// start of every frame `allow_list` lets in (null: every frame), and the message handler
// `handler` it posts to, in the same world (gtk_webview.cpp).
void add_world_script(WebKitUserContentManager* content, const char* source, const char* world,
                      const char* const* allow_list, const char* handler);

// A configured colour as GDK takes it.
inline GdkRGBA gdk_rgba_of(const Rgba& color) {
  return {color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

// Whom a menu's custom items report to: the application, by the item's identifier, or the page
// in window `page`, by the resource id the entry was copied from.
struct MenuOwner {
  std::string page;
  bool is_application() const { return page.empty(); }
};

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override;

  // ---- gtk_app.cpp: the application, its launches and its loop ----
  Result<void> init(const AppConfig& config) override;
  LaunchRole launch_role() const override { return role_; }
  int forward_launch() override;
  void run(BackendHost& host) override;
  void quit() override;
  void ask_page_to_leave(const std::string& label, std::function<void(bool)> answer) override;
  bool post(std::function<void()> task) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool is_main_thread() const override;
  std::string user_folder(UserFolder folder) override;
  Result<void> open_external(const std::string& url) override;
  Result<Image> decode_image(const std::vector<std::uint8_t>& bytes,
                             const ImageSizeCheck& admit) override;

  // ---- gtk_window.cpp ----
  Result<void> create_window(const WindowSpec& settings, const std::string& url,
                             const Icon& icon) override;
  Result<void> window_op(const std::string& label, WindowOp op) override;
  Result<bool> window_query(const std::string& label, WindowQuery query) override;
  Result<WindowProperties> window_properties(const std::string& label) override;
  std::vector<Monitor> monitors() override;
  bool positions_windows() const override;
  Result<Point> cursor_position() override;
  Result<WindowPlacement> window_placement(const std::string& label) override;
  Result<void> change_placement(const std::string& label, const PlacementChange& change) override;

  // ---- gtk_webview.cpp ----
  void evaluate_script(const std::string& label, std::string script) override;
  void deliver_event(const std::string& label, std::string_view event,
                     const Json& payload) override;
  Result<void> toggle_devtools(const std::string& label) override;

  // ---- gtk_menus.cpp ----
  Result<void> install_app_menu(const std::vector<MenuNode>& menu) override;
  Result<void> set_menu_item_enabled(const std::string& item_id, bool enabled) override;

  // ---- gtk_shortcuts.cpp ----
  Result<void> register_shortcut(int shortcut_id, const Shortcut& shortcut) override;

  // ---- gtk_tray.cpp ----
  Result<void> set_tray(const TraySettings& tray) override;

  // ---- gtk_page_menus.cpp ----
  Result<void> popup_page_menu(const std::string& label, const std::vector<MenuNode>& menu,
                               std::optional<Point> at) override;
  Result<void> set_page_menu_bar(const std::string& label,
                                 const std::optional<PageMenuBar>& bar) override;

  // ---- gtk_tray.cpp ----
  Result<void> set_page_tray(std::uint64_t rid, const std::string& label,
                             const std::optional<PageTraySettings>& tray) override;

  // ---- gtk_dialogs.cpp ----
  void message_dialog(const MessageDialogOptions& options, std::function<void(bool)> done) override;
  void close_message_dialog(const std::string& tag) override;
  void open_dialog(const OpenDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save_dialog(const SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) override;

  // ---- gtk_recovery.cpp ----
  Result<void> load_page(const std::string& label, const std::string& url) override;
  Result<void> show_offline_page(const std::string& label, const OfflinePage& page) override;
  Result<void> end_web_process(const std::string& label) override;
  bool ping_page(const std::string& label, std::function<void()> answered) override;

 private:
  // gtk_app.cpp
  void start_once(const std::vector<std::string>& opened_urls);
  int on_command_line(GApplicationCommandLine* command_line);
  void on_activate();
  void on_open(GFile** files, int count);
  static gboolean drain_posted(gpointer self);
  void on_shutdown();

  // gtk_window.cpp
  // A window with its web view, known by its label and watched, but not loaded or shown yet; the
  // view shares `related`'s web process and session when one is given (nullptr: none).
  NativeWindow& build_window(const WindowSpec& settings, const Icon& icon, WebKitWebView* related);
  NativeWindow* find(const std::string& label);
  void send_window_event(const std::string& label, WindowEvent::Kind kind);
  // The window's own signals. A handler that calls the host reads nothing of `native` after
  // that: a listener may close the window meanwhile.
  void watch_window(NativeWindow& native);
  gboolean on_delete(NativeWindow& native);
  void on_destroy(NativeWindow& native);
  gboolean on_configure(NativeWindow& native, const GdkEventConfigure& event);

  // gtk_webview.cpp
  WebKitWebView* make_web_view(NativeWindow& native, const WindowSpec& settings,
                               WebKitWebView* related);
  NativeWindow* find_by_view(WebKitWebView* view);
  // The view's and its content manager's signals: each handler gets the window they belong to.
  void on_load_changed(NativeWindow& native, WebKitWebView* view, WebKitLoadEvent event);
  gboolean on_load_failed(NativeWindow& native, WebKitWebView*, WebKitLoadEvent, gchar* uri,
                          GError* error);
  // A URL the window does not load (a refused navigation, a new window): handed to the opener,
  // as many as the user's gestures allow.
  void hand_to_opener(NativeWindow& native, const std::string& url);
  // What the engine says about who started a navigation in the window.
  NavigationStart navigation_start(NativeWindow& native, WebKitNavigationAction* action,
                                   const std::string& url);
  // A navigation of the top document that another origin started without a user's gesture.
  void drop_unasked(NativeWindow& native, const std::string& url);
  // Loads `url` as the top document, a navigation the shell itself starts.
  void load_by_the_shell(NativeWindow& native, const std::string& url);
  void drop_inline_document(NativeWindow& native, const std::string& url);
  void run_scripts(NativeWindow& native, const std::vector<std::string>& scripts);
  void on_download_started(WebKitDownload* download);
  gboolean on_decide_destination(WebKitDownload* download, const char* suggested_name);
  // gtk_downloads.cpp: a download with its destination, shown in window `label` and reported to
  // the framework when it ends.
  void track_download(const std::string& label, const std::string& path,
                      const std::shared_ptr<WebKitDownload>& download);
  void add_download_row(NativeWindow& native, TrackedDownload& tracked,
                        const std::shared_ptr<WebKitDownload>& download);
  void remove_download_row(const std::string& label, GtkWidget* row);
  // The engine's PDF viewer's Save, taken in its frames and downloaded from here.
  void watch_pdf_viewer(NativeWindow& native, WebKitUserContentManager* content);
  // gtk_gestures.cpp: the user's presses on the view, and the document each landed in.
  void watch_gestures(NativeWindow& native, WebKitUserContentManager* content, WebKitWebView* view);
  void on_pdf_viewer_save(NativeWindow& native, WebKitUserContentManager*,
                          WebKitJavascriptResult* message);
  gboolean on_decide_policy(NativeWindow& native, WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type);
  GtkWidget* on_create(NativeWindow& native, WebKitWebView*, WebKitNavigationAction* action);

  // gtk_popups.cpp: windows the page asks for. The engine's request for a new view, answered
  // with one the framework gave a label (in a window of its own), or with none.
  GtkWidget* open_page_window(NativeWindow& opener, WebKitNavigationAction* action);
  void on_page_window_ready(NativeWindow& native, WebKitWebView* view);
  void on_page_window_title(NativeWindow& native, GObject* view, GParamSpec*);
  gboolean on_permission_request(NativeWindow& native, WebKitWebView*,
                                 WebKitPermissionRequest* request);
  void on_relay_started(NativeWindow& native, WebKitUserContentManager*,
                        WebKitJavascriptResult* message);
  // Offers the document `native` shows its token, under the name a relay chose for itself.
  void hand_token(NativeWindow& native, const std::string& relay_name);
  gboolean on_call(NativeWindow& native, WebKitUserContentManager*, JSCValue* value,
                   WebKitScriptMessageReply* reply);

  // gtk_recovery.cpp: the web context every view of the shell uses, with its memory limit.
  static WebKitWebContext* make_web_context(const RecoverySettings& settings,
                                            const std::string& identifier);
  // Hooks of the web view's handlers.
  void watch_page(NativeWindow& native, WebKitWebView* view);
  void watch_network();
  // A failed load of the top document; true when it is the application's and was reported (the
  // engine's error page is not wanted then).
  bool page_load_failed(NativeWindow& native, const char* uri, GError* error);
  bool report_unreachable(NativeWindow& native, const char* uri, std::string reason);
  void page_committed(NativeWindow& native, const std::string& url);
  // The main resource's response: true when it is a server error that was reported instead.
  bool page_server_error(NativeWindow& native, WebKitURIResponse* response);
  // The offline page as the view's top document, which the navigation policy lets through.
  bool is_offline_document(const NativeWindow& native, const std::string& url) const;
  // A navigation the offline page's button makes; true when it was one (and is taken).
  bool offline_page_request(NativeWindow& native, const std::string& url);
  void report_page_health(const std::string& label, PageHealth event);
  gboolean on_tls_failed(NativeWindow& native, WebKitWebView*, gchar* uri, GTlsCertificate*,
                         GTlsCertificateFlags);
  void on_web_process_terminated(NativeWindow& native, WebKitWebView*,
                                 WebKitWebProcessTerminationReason reason);
  void on_responsive_changed(NativeWindow& native, GObject*, GParamSpec*);
  gboolean on_script_dialog(NativeWindow& native, WebKitWebView* view, WebKitScriptDialog*);
  gboolean on_user_request(NativeWindow& native, WebKitWebView*, GObject* request);
  static void on_user_request_gone(gpointer waiting, GObject* request);
  // The page in `native` waits on its user until `request` is released (answered or dropped).
  void wait_on_user(NativeWindow& native, GObject* request);

  // gtk_leave.cpp: the page's leave check, for the quit and for closing a page's window.
  void on_view_close(NativeWindow& native, WebKitWebView*);
  void answer_leave_check(NativeWindow& native, bool leave);
  // The engine shows the page's leave-page dialog; `answered` once its user chose.
  void leave_dialog_opened(NativeWindow& native);
  void leave_dialog_answered(const std::string& label);

  // gtk_print.cpp: the page's window.print() and Ctrl+P.
  void watch_printing(NativeWindow& native, WebKitWebView* view);
  void run_print_dialog(const std::string& label, WebKitPrintOperation* operation);
  gboolean on_print(NativeWindow& native, WebKitWebView*, WebKitPrintOperation* operation);
  gboolean on_key_left_by_page(NativeWindow& native, GtkWidget*, GdkEventKey* event);
  void on_network_changed(GNetworkMonitor*, gboolean available);

  // gtk_permissions.cpp
  struct PendingPermission;
  void watch_permissions(NativeWindow& native, WebKitWebView* view);
  static const char* notification_request_script();
  void permission_request(NativeWindow& native, WebKitPermissionRequest* request);
  void ask_permission(std::shared_ptr<PendingPermission> pending);
  void on_initialize_notification_permissions(WebKitWebContext* context);
  gboolean on_query_permission_state(NativeWindow& native, WebKitWebView*,
                                     WebKitPermissionStateQuery* query);
  gboolean on_show_notification(NativeWindow& native, WebKitWebView*,
                                WebKitNotification* notification);

  // gtk_menus.cpp: the widgets of a menu tree in `native`, whose record holds their handlers.
  // Accelerators go to `accel` (null: a context menu, which has none).
  GtkWidget* make_menu_entry(const MenuNode& node, GtkAccelGroup* accel, const MenuOwner& owner,
                             NativeWindow& native);
  GtkWidget* make_menu(const std::vector<MenuNode>& menu, GtkAccelGroup* accel,
                       const MenuOwner& owner, NativeWindow& native);
  // A menu bar at the top of the window, shown.
  GtkWidget* make_menu_bar(const std::vector<MenuNode>& menu, GtkAccelGroup* accel,
                           const MenuOwner& owner, NativeWindow& native);
  void add_menu_bar(NativeWindow& native);
  // A standard item's action, in `native` (a menu bar's window; null: a tray menu's, no window).
  void perform(StandardItemKind kind, NativeWindow* native);

  // gtk_dialogs.cpp
  GtkWindow* parent_window(const std::string& label);
  // Shows a chooser that answers `done` once; one with a `parent` window is that window's.
  void show_chooser(GtkFileChooserNative* chooser, NativeWindow* parent,
                    std::function<void(std::optional<std::vector<std::string>>)> done);
  // Answers the window's open choosers as cancelled, once its record is gone.
  static void cancel_file_choosers(std::vector<GtkNativeDialog*> choosers);

  // gtk_shortcuts.cpp
  void release_shortcuts();
  static GdkFilterReturn filter_root_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);

  // The application's connection to the session bus, or null.
  GDBusConnection* application_bus() const;

  // The application and its launch.
  std::thread::id main_thread_;
  BackendHost* host_ = nullptr;
  GObjectPtr<GtkApplication> application_;
  // Handlers of the application's, the web context's and other shared objects' signals, which
  // reach the backend by a raw pointer.
  SignalScope signals_;
  LaunchRole role_ = LaunchRole::standalone;
  std::vector<std::string> arguments_;  // this launch's, program path first
  bool service_launch_ = false;         // started by the desktop through D-Bus activation
  bool started_ = false;

  // Tasks posted from any thread.
  std::mutex post_mutex_;
  std::deque<std::function<void()>> posted_;
  bool closed_ = false;

  // Windows and web views.
  GObjectPtr<WebKitWebContext> web_context_;
  std::string sandbox_warning_;  // why the web processes run without their sandbox, if they do
  std::string content_security_policy_;
  std::string app_origin_;  // the web application's origin, without a trailing "/"
  NavigationPolicy navigation_;
  std::vector<std::string> frame_origins_;
  UserGestures gestures_;  // what the user's gestures in any window allow the pages
  bool devtools_by_default_ = false;
  Icon window_icon_;  // the windows' icon, for windows the pages open too
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
  bool network_watched_ = false;  // the network monitor's handler is connected
  bool context_watched_ = false;  // the web context's permission handler is connected

  // The application's menu bar as installed, with its items' enabled flags as they are now.
  std::optional<std::vector<MenuNode>> app_menu_;

  std::vector<GrabbedShortcut> shortcuts_;
  bool shortcuts_unavailable_logged_ = false;
  // Where the desktop portal offers global shortcuts, they go there instead of X11 grabs.
  PortalShortcuts portal_shortcuts_{[this](int id, ShortcutState state) {
    if (host_) host_->shortcut_event(id, state);
  }};

  // Open message dialogs shown with a tag, by tag.
  std::multimap<std::string, GtkWidget*> tagged_dialogs_;

  // The tray icons, the pages' and the application's; declared last so that they leave the bus
  // before the application goes.
  Tray tray_{TrayHost{[this] { return host_; },
                      [this](StandardItemKind kind) { perform(kind, nullptr); }}};
};

}  // namespace tarn::gtk
