#pragma once
// What the windows of the GTK backend share. The backend owns one GtkShared and gives each
// window a reference to it: the window reaches the framework, the loop, the application, the web
// context, the rules every page is held to, the user's gestures, the application's menu bar and
// the other windows through it, and nothing of the backend besides. So a window is an object
// with its own state and handlers, and what is not any one window's lives here once.
// Main thread, except where a function says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/backend.hpp"
#include "framework/navigation.hpp"
#include "framework/user_gestures.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_signal.hpp"

namespace tarn::gtk {

class GtkWebWindow;

// What every page of the shell is built with and held to, from the configuration.
struct PageRules {
  std::string app_origin;  // the web application's origin, without a trailing "/"
  std::string content_security_policy;
  NavigationPolicy navigation;
  std::vector<std::string> frame_origins;
  bool devtools_by_default = false;
  Image window_icon;  // the windows' icon, for windows the pages open too
};

class GtkShared {
 public:
  // `loop` queues tasks for the main thread; `dialogs` shows the downloads' save dialog.
  GtkShared(LoopBackend& loop, DialogBackend& dialogs);
  ~GtkShared();
  GtkShared(const GtkShared&) = delete;
  GtkShared& operator=(const GtkShared&) = delete;

  GtkWebWindow* find(const std::string& label);
  GtkWebWindow* find_by_view(WebKitWebView* view);
  // Keeps a window built by the caller under its label.
  GtkWebWindow& add(std::unique_ptr<GtkWebWindow> window);
  // Drops the window's record (it destroys the GtkWindow unless that is going already).
  void drop(const std::string& label);

  // Any thread.
  bool post(std::function<void()> task) { return loop.post(std::move(task)); }
  // Reported from the loop, never from inside the engine's signal, and only while the window is
  // there.
  void report_page_health(const std::string& label, PageHealth event);
  // Tells the windows when the network comes back; from the first call on.
  void watch_network();
  // Quit and Hide act on the application, wherever they were chosen (a menu bar, a tray menu);
  // whether `kind` was one of them.
  bool perform_for_application(StandardItemKind kind);
  // The application's connection to the session bus, or null.
  GDBusConnection* bus() const;

  LoopBackend& loop;
  DialogBackend& dialogs;
  BackendHost* host = nullptr;  // the framework's side; null until the loop runs
  GObjectPtr<GtkApplication> application;
  // Handlers of the application's, the web context's and other shared objects' signals, which
  // reach the backend's parts by a raw pointer; disconnected after the windows have gone.
  SignalScope signals;
  GObjectPtr<WebKitWebContext> web_context;  // every view's; none in a secondary launch
  bool context_watched = false;              // the web context's permission handler is connected
  PageRules rules;
  UserGestures gestures;  // what the user's gestures in any window allow the pages
  // The application's menu bar as installed, with its items' enabled flags as they are now.
  std::optional<std::vector<MenuNode>> app_menu;
  // Last, so that the windows go before anything they reach.
  std::map<std::string, std::unique_ptr<GtkWebWindow>> windows;

 private:
  void on_network_changed(GNetworkMonitor*, gboolean available);

  bool network_watched_ = false;
};

// The page in window `label` waits on its user (a print dialog, a script dialog, a permission
// prompt, a file chooser): its hang watch pauses from the token's making and resumes when it ends
// (end(), or the token going), once, whoever holds it. Main thread.
class UserWait {
 public:
  UserWait(GtkShared& shared, std::string label);
  ~UserWait() { end(); }
  UserWait(const UserWait&) = delete;
  UserWait& operator=(const UserWait&) = delete;
  void end();

 private:
  GtkShared& shared_;
  std::string label_;
  bool ended_ = false;
};

// gtk_downloads.cpp: downloads the engine starts in any view of the web context ask where to
// save, and are shown in the window that started them.
void watch_downloads(GtkShared& shared);

// gtk_web_permissions.cpp: the notification permissions the engine settles before any page asks;
// connected once, with the first view.
void watch_notification_permissions(GtkShared& shared, WebKitWebContext* context);

}  // namespace tarn::gtk
