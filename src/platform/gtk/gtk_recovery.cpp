// What keeps a window's page going when the application's server or the page's engine fails: the
// engine's failures, crashes, hangs and network changes are reported to the framework, which
// decides; this file carries out what it asks (loads, the offline page, pings, ending a stuck
// web process). The offline page is loaded under a base that is not the application's origin, so
// it gets no bridge primitive and no grant; its button is a navigation taken here.

#include "framework/load_recovery.hpp"
#include "framework/log.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {
namespace {

constexpr const char* kOfflineBase = "about:blank";
constexpr std::string_view kRetryUrl = "tarn-shell:retry";
// An isolated script world: the page cannot see or answer for the ping.
constexpr const char* kPingWorld = "tarn-ping";

// Failures of the application's server or the way to it; not a load the user or the shell
// stopped, a download, or a refused navigation.
bool is_reachability_failure(const GError* error) {
  if (!error) return false;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
      error->domain == WEBKIT_PLUGIN_ERROR) {
    return false;
  }
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    return error->code == WEBKIT_NETWORK_ERROR_FAILED ||
           error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
  }
  return true;
}

std::string plain_reason(const GError* error) {
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return "the server refused the connection";
      case G_IO_ERROR_TIMED_OUT:
        return "the connection timed out";
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return "there is no network connection";
      default:
        break;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return "the server's name could not be found";
  if (error->domain == G_TLS_ERROR) return "the secure connection failed";
  return error->message ? error->message : "the page could not be loaded";
}

void on_ping_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> answered(static_cast<std::function<void()>*>(data));
  ErrorSlot error;
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out())) {
    g_object_unref(value);
  }
  // An error answers too: it comes from the engine, not from a page stuck in a loop.
  (*answered)();
}

}  // namespace

void GtkWebWindow::watch_page() {
  signals_.connect(view_, "load-failed-with-tls-errors", this, &GtkWebWindow::on_tls_failed);
  signals_.connect(view_, "web-process-terminated", this, &GtkWebWindow::on_web_process_terminated);
  signals_.connect(view_, "notify::is-web-process-responsive", this,
                   &GtkWebWindow::on_responsive_changed);
  // Modal UI the page waits on: the hang watch pauses while it is open. Connected before the
  // handlers that answer or show them, which stop the signal.
  signals_.connect(view_, "script-dialog", this, &GtkWebWindow::on_script_dialog);
  for (const char* signal : {"run-file-chooser", "permission-request", "authenticate"})
    signals_.connect(view_, signal, this, &GtkWebWindow::on_user_request);
  watch_printing();
}

void GtkWebWindow::report_health(PageHealth event) {
  shared_.report_page_health(label_, std::move(event));
}

// Once per failed load, and only for the application's own documents.
bool GtkWebWindow::report_unreachable(const char* uri, std::string reason) {
  if (!uri || failure_reported_) return false;
  if (decide_navigation(shared_.rules.navigation, uri) != NavigationVerdict::load) return false;
  failure_reported_ = true;
  report_health({PageHealth::Kind::unreachable, uri, std::move(reason)});
  return true;
}

bool GtkWebWindow::page_load_failed(const char* uri, GError* error) {
  return is_reachability_failure(error) && report_unreachable(uri, plain_reason(error));
}

gboolean GtkWebWindow::on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                     GTlsCertificateFlags) {
  return report_unreachable(uri, "the server's certificate could not be verified");
}

bool GtkWebWindow::page_server_error(WebKitURIResponse* response) {
  const guint status = webkit_uri_response_get_status_code(response);
  if (status < 500 || status > 599) return false;
  const char* uri = webkit_uri_response_get_uri(response);
  failure_reported_ = true;
  report_health({PageHealth::Kind::unreachable, uri ? uri : "",
                 "the server answered with an error (" + std::to_string(status) + ")"});
  return true;
}

void GtkWebWindow::page_committed(const std::string& url) {
  // Told by what the shell asked for, not by the URI: while a failed load is being replaced the
  // view may still name the application's URL when the offline page commits.
  offline_shown_ = offline_pending_;
  offline_pending_ = false;
  if (offline_shown_) return;
  if (decide_navigation(shared_.rules.navigation, url) == NavigationVerdict::load) {
    report_health({PageHealth::Kind::loaded, url});
  }
}

bool GtkWebWindow::is_offline_document(const std::string& url) const {
  return offline_pending_ && url == kOfflineBase;
}

bool GtkWebWindow::offline_page_request(const std::string& url) {
  if (url != kRetryUrl) return false;
  // Only the offline page's own button: anything else asking for it is refused all the same.
  if (offline_shown_) report_health({PageHealth::Kind::retry_requested});
  return true;
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason) {
  PageHealth event{PageHealth::Kind::process_ended, document_.url()};
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      event.end = ProcessEnd::crashed;
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      event.end = ProcessEnd::memory_limit;
      break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      event.end = ProcessEnd::requested;
      break;
  }
  report_health(std::move(event));
}

void GtkWebWindow::on_responsive_changed(GObject*, GParamSpec*) {
  if (webkit_web_view_get_is_web_process_responsive(view_)) return;
  report_health({PageHealth::Kind::unresponsive});
}

// The engine shows the dialog itself, in the view; the page's script waits for the answer. The
// engine tells nothing when the user answers, so a script evaluated in the page learns it: it runs
// once the page does (or fails when the page's process goes).
gboolean GtkWebWindow::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog) {
  const bool leave_page =
      webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  if (leave_page) leave_dialog_opened();
  auto wait = std::make_shared<UserWait>(shared_, label_);
  webkit_web_view_evaluate_javascript(
      view, "0", -1, kPingWorld, nullptr, nullptr, &on_ping_done,
      new std::function<void()>([&shared = shared_, label = label_, leave_page, wait] {
        wait->end();
        if (leave_page) leave_dialog_answered(shared, label);
      }));
  return FALSE;
}

namespace {

// The wait ends as the request goes.
void on_user_request_gone(gpointer wait, GObject*) {
  delete static_cast<UserWait*>(wait);
}

}  // namespace

// The engine (or the shell's own prompt) keeps the request until the user answers it, and lets
// it go then.
gboolean GtkWebWindow::on_user_request(WebKitWebView*, GObject* request) {
  g_object_weak_ref(request, &on_user_request_gone, new UserWait(shared_, label_));
  return FALSE;  // shown by whoever handles it next
}

Result<void> GtkWebWindow::load_page(const std::string& url) {
  offline_pending_ = false;  // superseded, if it had not committed yet
  load_by_the_shell(url);
  return {};
}

Result<void> GtkWebWindow::show_offline_page(const OfflinePage& page) {
  offline_pending_ = true;
  shared_.watch_network();
  const std::string html = offline_page_html(offline_page_template(), page, kRetryUrl);
  webkit_web_view_load_html(view_, html.c_str(), kOfflineBase);
  return {};
}

Result<void> GtkWebWindow::end_web_process() {
  webkit_web_view_terminate_web_process(view_);
  return {};
}

void GtkWebWindow::ping(std::function<void()> answered) {
  webkit_web_view_evaluate_javascript(view_, "0", -1, kPingWorld, nullptr, nullptr, &on_ping_done,
                                      new std::function<void()>(std::move(answered)));
}

}  // namespace tarn::gtk
