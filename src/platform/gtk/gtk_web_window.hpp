#pragma once
// One window of the shell: its GtkWindow, its web view below an optional menu bar, the document
// it shows, and everything of it the engine or the user can change (recovery, printing, leaving
// the page, file choosers, downloads, menus). Its parts live in files by concern, as the
// comments below say. The window connects its handlers when it is built and disconnects them
// when it goes (its SignalScope); what it shares with the other windows it reaches through
// GtkShared (gtk_shared.hpp), which the backend owns and which outlives every window.
//
// A window is built either for the framework (create_window) or for its page, as the engine's
// view related to the page's own (one web process and session, so window.opener works): a
// page-opened window. Such a window is handed no bridge token, shows once the engine has its
// first content, and closes as a browser's tab does: its page's leave check first.
//
// Handlers that call the framework read nothing of the window after that: a listener may close
// the window meanwhile. Main thread throughout.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/backend.hpp"
#include "framework/navigation.hpp"
#include "framework/page_document.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_signal.hpp"

namespace tarn::gtk {

class GtkShared;
struct TrackedDownload;  // gtk_downloads.cpp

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

// Whether this process decides where its windows go: under X11 (gtk_window.cpp). Under Wayland
// the compositor places every window and tells no client where.
bool display_positions_windows();

// The error of an operation on a window that is not there (gtk_backend.cpp).
Error window_not_found(const std::string& label);

class GtkWebWindow {
 public:
  // A window with its web view, watched but not loaded or shown yet; its view is related to
  // `opener`'s when one is given: a page-opened window.
  GtkWebWindow(GtkShared& shared, const WindowSpec& settings, const Image& icon,
               WebKitWebView* opener);
  // Disconnects every handler first; destroys the GtkWindow unless it is going already.
  ~GtkWebWindow();
  GtkWebWindow(const GtkWebWindow&) = delete;
  GtkWebWindow& operator=(const GtkWebWindow&) = delete;

  const std::string& label() const { return label_; }
  WebKitWebView* view() const { return view_; }

  // ---- gtk_window.cpp: the window itself ----
  // Loads the framework's window's first document and shows it as `settings` ask.
  void open(const WindowSpec& settings, const std::string& url);
  Result<void> apply(WindowOp op);
  bool query(WindowQuery query) const;
  WindowProperties properties() const;
  WindowPlacement placement() const;
  Result<void> change_placement(const PlacementChange& change);
  void hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
  GtkWindow* gtk_window() const { return window_; }

  // ---- gtk_webview.cpp: the page and its bridge ----
  void evaluate_script(std::string script);
  void deliver_event(std::string_view event, const Json& payload);
  Result<void> toggle_devtools();
  // Offers the document the window shows its token, under the name a relay chose for itself.
  void hand_token(const std::string& relay_name);

  // ---- gtk_recovery.cpp ----
  Result<void> load_page(const std::string& url);
  Result<void> show_offline_page(const OfflinePage& page);
  Result<void> end_web_process();
  void ping(std::function<void()> answered);

  // ---- gtk_leave.cpp ----
  void ask_to_leave(std::function<void(bool leave)> answer);

  // ---- gtk_menus.cpp, gtk_page_menus.cpp ----
  // The application's menu bar (GtkShared::app_menu), in a decorated window.
  void add_menu_bar();
  void set_menu_item_enabled(const std::string& item_id, bool enabled);
  Result<void> popup_page_menu(const std::vector<MenuNode>& menu, std::optional<Point> at);
  Result<void> set_page_menu_bar(const std::optional<PageMenuBar>& bar);

  // ---- gtk_downloads.cpp: the bar of its downloads below the page ----
  void add_download_row(TrackedDownload& tracked, const std::shared_ptr<WebKitDownload>& download);
  // Destroys the row; the bar hides once it has none.
  void remove_download_row(GtkWidget* row);

  // ---- gtk_dialogs.cpp: a file chooser over the window, answered as cancelled if it goes ----
  void keep_file_chooser(GtkNativeDialog* chooser);

 private:
  // gtk_window.cpp
  void watch_window();
  void report(WindowEvent::Kind kind);
  gboolean on_delete(GtkWidget*, GdkEvent*);
  void on_destroy(GtkWidget*);
  gboolean on_configure(GtkWidget*, GdkEventConfigure* event);
  gboolean on_key_press(GtkWidget*, GdkEventKey* event);

  // gtk_webview.cpp
  WebKitWebView* make_web_view(const WindowSpec& settings, WebKitWebView* related);
  void on_load_changed(WebKitWebView* view, WebKitLoadEvent event);
  gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error);
  gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type);
  // A URL the window does not load (a refused navigation, a new window): handed to the opener,
  // as many as the user's gestures allow.
  void hand_to_opener(const std::string& url);
  // What the engine says about who started a navigation in the window.
  NavigationStart navigation_start(WebKitNavigationAction* action, const std::string& url);
  // A navigation of the top document that another origin started without a user's gesture.
  void drop_unasked(const std::string& url);
  // Loads `url` as the top document, a navigation the shell itself starts.
  void load_by_the_shell(const std::string& url);
  void drop_inline_document(const std::string& url);
  void run_scripts(const std::vector<std::string>& scripts);
  void on_relay_started(WebKitUserContentManager*, WebKitJavascriptResult* message);
  gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply);

  // gtk_page_windows.cpp: the engine's request for a new view ("create"), answered with a
  // page-opened window the framework gave a label, or with none.
  GtkWidget* open_page_window(WebKitWebView*, WebKitNavigationAction* action);
  void watch_as_page_opened();
  void on_page_window_ready(WebKitWebView* view);
  void on_page_window_title(GObject* view, GParamSpec*);

  // gtk_gestures.cpp: the user's presses on the view, and the document each landed in.
  void watch_gestures(WebKitUserContentManager* content);

  // gtk_downloads.cpp: the engine's PDF viewer's Save, taken in its frames and downloaded here.
  void watch_pdf_viewer(WebKitUserContentManager* content);
  void on_pdf_viewer_save(WebKitUserContentManager*, WebKitJavascriptResult* message);

  // gtk_recovery.cpp: what keeps the page going.
  void watch_page();
  // A failed load of the top document; true when it is the application's and was reported (the
  // engine's error page is not wanted then).
  bool page_load_failed(const char* uri, GError* error);
  bool report_unreachable(const char* uri, std::string reason);
  void page_committed(const std::string& url);
  // The main resource's response: true when it is a server error that was reported instead.
  bool page_server_error(WebKitURIResponse* response);
  // The offline page as the view's top document, which the navigation policy lets through.
  bool is_offline_document(const std::string& url) const;
  // A navigation the offline page's button makes; true when it was one (and is taken).
  bool offline_page_request(const std::string& url);
  void report_health(PageHealth event);
  gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags);
  void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason);
  void on_responsive_changed(GObject*, GParamSpec*);
  gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog);
  // A file chooser, permission request or authentication request: the page waits on its user
  // until the request is released (answered or dropped).
  gboolean on_user_request(WebKitWebView*, GObject* request);

  // gtk_leave.cpp: the page's leave check, for the quit and for closing a page-opened window.
  void on_view_close(WebKitWebView*);
  void answer_leave_check(bool leave);
  // The engine shows the page's leave-page dialog; `leave_dialog_answered` once its user chose
  // (the window may have gone by then).
  void leave_dialog_opened();
  static void leave_dialog_answered(GtkShared& shared, const std::string& label);

  // gtk_print.cpp: the page's window.print() and Ctrl+P.
  void watch_printing();
  gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation);
  void run_print_dialog(WebKitPrintOperation* operation);
  gboolean on_key_left_by_page(GtkWidget*, GdkEventKey* event);

  // gtk_web_permissions.cpp
  static const char* notification_request_script();
  void watch_permissions();
  gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request);
  gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query);
  gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification);

  // gtk_menus.cpp: the widgets of a menu tree in this window, whose scope holds their handlers.
  // Accelerators go to `accel` (null: a context menu, which has none).
  GtkWidget* make_menu_entry(const MenuNode& node, GtkAccelGroup* accel, const MenuOwner& owner);
  GtkWidget* make_menu(const std::vector<MenuNode>& menu, GtkAccelGroup* accel,
                       const MenuOwner& owner);
  // A menu bar at the top of the window, shown.
  GtkWidget* make_menu_bar(const std::vector<MenuNode>& menu, GtkAccelGroup* accel,
                           const MenuOwner& owner);
  // A standard item's action in this window.
  void perform(StandardItemKind kind);

  // gtk_dialogs.cpp
  static void cancel_file_choosers(std::vector<GtkNativeDialog*> choosers);

  GtkShared& shared_;
  const std::string label_;
  GtkWindow* const window_;  // the window holds a reference
  const bool opened_by_page_;
  bool decorated_ = false;
  GtkBox* content_ = nullptr;  // the menu bar, when the window has one, above the web view
  WebKitWebView* view_ = nullptr;
  GdkRectangle configured_{};  // the last configure event's geometry, to tell moves from resizes
  PageDocument document_;      // what the top frame shows, and whether it can take scripts

  // Menus (gtk_menus.cpp, gtk_page_menus.cpp).
  bool has_menu_bar_ = false;
  GtkWidget* menu_bar_ = nullptr;       // the application's, hidden while a page's shows
  GtkWidget* page_menu_bar_ = nullptr;  // a menu bar the page built
  // The application menu bar's custom items by id; they go with the window.
  std::multimap<std::string, GtkWidget*> menu_items_;
  GObjectPtr<GtkAccelGroup> page_accel_;
  GtkWidget* context_menu_ = nullptr;  // the one its page showed last, while it is open

  // The bar of its downloads below the page, once it had one (gtk_downloads.cpp).
  GtkWidget* downloads_ = nullptr;
  // File choosers open over the window: answered as cancelled when the window goes.
  std::vector<GtkNativeDialog*> file_choosers_;

  // Recovery (gtk_recovery.cpp): the offline page was asked for / is the committed document, and
  // the current load's failure was reported already.
  bool offline_pending_ = false;
  bool offline_shown_ = false;
  bool failure_reported_ = false;

  // Who started the top document's navigations (gtk_webview.cpp): the URL the shell itself asked
  // for next, and whether the load under way (through its redirects) is the shell's.
  std::string shell_load_;
  bool shell_loading_ = false;
  // The latest navigations to a frame's origin that the top document's origin or a user's
  // gesture started: such a one that turns out to be the top document's may go to the browser.
  std::deque<std::string> asked_frame_loads_;

  // Leaving the page (gtk_leave.cpp). `leave_answer_` is the application's quit waiting on this
  // page.
  std::function<void(bool leave)> leave_answer_;
  std::uint64_t leave_round_ = 0;    // a later check makes an earlier one's timers void
  bool leave_dialog_shown_ = false;  // the engine's leave-page dialog is up, not yet answered

  // Its print dialog is open (gtk_print.cpp): one at a time.
  bool printing_ = false;

  // The handlers of the window's, its view's and its menus' signals that reach this object; last,
  // so that they are disconnected before anything else of it goes.
  SignalScope signals_;
};

}  // namespace tarn::gtk
