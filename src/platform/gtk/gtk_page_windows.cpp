// Windows the page asks for: a link with a target or window.open. The framework decides
// (opens_shell_window); a window of the shell is the engine's new view, related to its opener's
// (one web process and session, so window.opener works and the user is signed in), in a window
// built like the set's: the same navigation confinement, recovery, keys and inline-document drop,
// but its documents are handed no bridge token, and a call under its label is refused by the
// framework too. It shows once the engine has its first content, and closes when the page closes
// it or its user does and the page's leave check lets go (gtk_leave.cpp).

#include "framework/log.hpp"
#include "platform/gtk/gtk_backend.hpp"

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

// Main thread, inside the engine's "create": what it returns is the new view, or none.
GtkWidget* GtkBackend::open_page_window(NativeWindow& opener, WebKitNavigationAction* action) {
  if (!host_) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  NewWindowRequest asked{opener.label, opener.document.url(), uri ? uri : "", referrer_of(request)};
  asked.gesture = gestures_.window_gesture(opener.label, asked.opener_document,
                                           webkit_navigation_action_is_user_gesture(action));
  asked.may_hand_out = gestures_.may_hand_out();
  const NewWindow answer = host_->new_window_requested(asked);
  if (answer.outcome == NewWindow::Outcome::opened) gestures_.handed_out();
  if (answer.outcome != NewWindow::Outcome::shell_window) {
    if (answer.outcome == NewWindow::Outcome::dropped && log_enabled(Level::debug)) {
      log(Level::debug, kTarget,
          "dropped a new window for a " + asked.url.substr(0, asked.url.find(':')) +
              ": URL asked for in " + opener.label +
              (answer.why.empty() ? "" : " (" + std::string(answer.why) + ")"));
    }
    return nullptr;
  }
  gestures_.window_opened();
  if (find(answer.label)) return nullptr;  // the framework never gives a label twice
  NativeWindow& made = build_window(page_window_settings(answer.label), window_icon_, opener.view);
  made.signals.connect(made.view, "ready-to-show", this, &GtkBackend::on_page_window_ready, made);
  made.opened_by_page = true;
  made.closes_through_page = true;
  made.signals.connect(made.view, "notify::title", this, &GtkBackend::on_page_window_title, made);
  log(Level::info, kTarget, "opened " + answer.label + " for " + opener.label);
  return GTK_WIDGET(made.view);
}

// The size window.open asked for, when it asked for one, then the window comes forward.
void GtkBackend::on_page_window_ready(NativeWindow& native, WebKitWebView* view) {
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
  if (asked.width > 0 && asked.height > 0) {
    gtk_window_resize(native.window, asked.width, asked.height);
  }
  gtk_widget_show(GTK_WIDGET(native.window));
  gtk_window_present(native.window);
}

// The page's title names its window, for the user and for screen readers.
void GtkBackend::on_page_window_title(NativeWindow& native, GObject* view, GParamSpec*) {
  const gchar* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (!title || !*title) return;
  gtk_window_set_title(native.window, title);
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(native.window)), title);
}

}  // namespace tarn::gtk
