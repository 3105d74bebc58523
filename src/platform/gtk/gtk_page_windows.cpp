// Page-opened windows: a link with a target or window.open. The framework decides
// (opens_shell_window); a window of the shell is the engine's new view, related to its opener's
// (one web process and session, so window.opener works and the user is signed in), in a
// GtkWebWindow like the set's: the same navigation confinement, recovery, keys and
// inline-document drop, but its documents are handed no bridge token, and a call under its label
// is refused by the framework too. It shows once the engine has its first content, and closes
// when the page closes it or its user does and the page's leave check lets go (gtk_leave.cpp).

#include "framework/log.hpp"
#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {
namespace {

constexpr std::string_view kTarget = "webview";

WindowSpec page_window_settings(const std::string& label) {
  WindowSpec settings;
  settings.label = label;
  const char* name = g_get_application_name();
  settings.title = name ? name : "";
  settings.visible = false;  // shown on "ready-to-show"
  return settings;
}

}  // namespace

// Main thread, inside the engine's "create" on this window's view: what it returns is the new
// view, or none.
GtkWidget* GtkWebWindow::open_page_window(WebKitWebView*, WebKitNavigationAction* action) {
  if (!shared_.host) return nullptr;
  UserGestures& gestures = shared_.gestures;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  NewWindowRequest asked{label_, document_.url(), uri ? uri : "", referrer_of(request)};
  asked.gesture = gestures.window_gesture(label_, asked.opener_document,
                                          webkit_navigation_action_is_user_gesture(action));
  asked.may_hand_out = gestures.may_hand_out();
  const NewWindow answer = shared_.host->new_window_requested(asked);
  if (answer.outcome == NewWindow::Outcome::opened) gestures.handed_out();
  if (answer.outcome != NewWindow::Outcome::shell_window) {
    if (answer.outcome == NewWindow::Outcome::dropped && log_enabled(Level::debug)) {
      log(Level::debug, kTarget,
          "dropped a new window for a " + asked.url.substr(0, asked.url.find(':')) +
              ": URL asked for in " + label_ +
              (answer.why.empty() ? "" : " (" + std::string(answer.why) + ")"));
    }
    return nullptr;
  }
  gestures.window_opened();
  if (shared_.find(answer.label)) return nullptr;  // the framework never gives a label twice
  GtkWebWindow& made = shared_.add(std::make_unique<GtkWebWindow>(
      shared_, page_window_settings(answer.label), shared_.rules.window_icon, view_));
  log(Level::info, kTarget, "opened " + answer.label + " for " + label_);
  return GTK_WIDGET(made.view_);
}

// A page-opened window shows once the engine has its first content, under its page's title.
void GtkWebWindow::watch_as_page_opened() {
  signals_.connect(view_, "ready-to-show", this, &GtkWebWindow::on_page_window_ready);
  signals_.connect(view_, "notify::title", this, &GtkWebWindow::on_page_window_title);
}

// The size window.open asked for, when it asked for one, then the window comes forward.
void GtkWebWindow::on_page_window_ready(WebKitWebView* view) {
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
  if (asked.width > 0 && asked.height > 0) {
    gtk_window_resize(window_, asked.width, asked.height);
  }
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

// The page's title names its window, for the user and for screen readers.
void GtkWebWindow::on_page_window_title(GObject* view, GParamSpec*) {
  const gchar* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (!title || !*title) return;
  gtk_window_set_title(window_, title);
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(window_)), title);
}

}  // namespace tarn::gtk
