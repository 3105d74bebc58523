// What keeps a window's page going when the application's server or the page's engine fails: the
// engine's failures, crashes, hangs and network changes are reported to the framework, which
// decides; this file carries out what it asks (loads, the offline page, pings, ending a stuck
// web process). The offline page is loaded under a base that is not the application's origin, so
// it gets no bridge primitive and no grant; its button is a navigation taken here.

#include <unistd.h>

#include "framework/load_recovery.hpp"
#include "framework/log.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/gtk/gtk_spelling.hpp"
#include "platform/gtk/gtk_user_folders.hpp"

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

// The application's browser profile: its web data and cache under the application's identifier
// (not the program's name, which two flavours share and a rename loses), and cookies kept on disk
// as a browser keeps them, so that a user signed in stays signed in after a restart.
GObjectPtr<WebKitWebsiteDataManager> make_website_data(const std::string& identifier) {
  const std::string data_folder = user_folder_path(UserFolder::data);
  const std::string cache_folder = user_folder_path(UserFolder::cache);
  GCharPtr data(g_build_filename(data_folder.c_str(), identifier.c_str(), nullptr));
  GCharPtr cache(g_build_filename(cache_folder.c_str(), identifier.c_str(), nullptr));
  auto manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.get(),
                   "base-cache-directory", cache.get(), nullptr)));
  GCharPtr cookies(g_build_filename(data.get(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

}  // namespace

// Past the limit the engine ends the page's web process and says why (the memory limit): the
// framework warns and reloads the page, instead of a leaking page taking the machine down. The
// engine frees its caches from half the limit on. Every web view of the shell uses this context,
// and its text fields are spell-checked.
WebKitWebContext* GtkBackend::make_web_context(const RecoverySettings& settings,
                                               const std::string& identifier) {
  std::uint32_t limit = settings.page_memory_limit_mb;
  if (!limit) {
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    const std::uint64_t physical_mb =
        pages > 0 && page_size > 0
            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) >> 20
            : 0;
    limit = page_memory_limit_mb(physical_mb);
  }
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, limit);
  // Each threshold must stay between its neighbours as it is set: the strict one first.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 1.0);
  if (settings.memory_check_interval.count() > 0) {
    webkit_memory_pressure_settings_set_poll_interval(
        pressure, static_cast<double>(settings.memory_check_interval.count()) / 1000.0);
  }
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  make_website_data(identifier).get(),
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  enable_spell_checking(context);
  return context;
}

void GtkBackend::watch_page(NativeWindow& native, WebKitWebView* view) {
  SignalScope& signals = native.signals;
  signals.connect(view, "load-failed-with-tls-errors", this, &GtkBackend::on_tls_failed, native);
  signals.connect(view, "web-process-terminated", this, &GtkBackend::on_web_process_terminated,
                  native);
  signals.connect(view, "notify::is-web-process-responsive", this,
                  &GtkBackend::on_responsive_changed, native);
  // Modal UI the page waits on: the hang watch pauses while it is open. Connected before the
  // handlers that answer or show them, which stop the signal.
  signals.connect(view, "script-dialog", this, &GtkBackend::on_script_dialog, native);
  for (const char* signal : {"run-file-chooser", "permission-request", "authenticate"})
    signals.connect(view, signal, this, &GtkBackend::on_user_request, native);
  watch_printing(native, view);
}

// The network only matters once a page could not reach the application, so GIO's monitor (and
// the bus calls it may make) stays out of start-up until then.
void GtkBackend::watch_network() {
  if (network_watched_) return;
  network_watched_ = true;
  signals_.connect(g_network_monitor_get_default(), "network-changed", this,
                   &GtkBackend::on_network_changed);
}

// Reported from the loop, never from inside the engine's signal: what the framework asks in
// return (another load) must not start while the engine is still deciding about this one.
void GtkBackend::report_page_health(const std::string& label, PageHealth event) {
  post([this, label, event = std::move(event)] {
    if (host_ && find(label)) host_->page_health(label, event);
  });
}

// Once per failed load, and only for the application's own documents.
bool GtkBackend::report_unreachable(NativeWindow& native, const char* uri, std::string reason) {
  if (!uri || native.failure_reported) return false;
  if (decide_navigation(navigation_, uri) != NavigationVerdict::load) return false;
  native.failure_reported = true;
  report_page_health(native.label, {PageHealth::Kind::unreachable, uri, std::move(reason)});
  return true;
}

bool GtkBackend::page_load_failed(NativeWindow& native, const char* uri, GError* error) {
  return is_reachability_failure(error) && report_unreachable(native, uri, plain_reason(error));
}

gboolean GtkBackend::on_tls_failed(NativeWindow& native, WebKitWebView*, gchar* uri,
                                   GTlsCertificate*, GTlsCertificateFlags) {
  return report_unreachable(native, uri, "the server's certificate could not be verified");
}

bool GtkBackend::page_server_error(NativeWindow& native, WebKitURIResponse* response) {
  const guint status = webkit_uri_response_get_status_code(response);
  if (status < 500 || status > 599) return false;
  const char* uri = webkit_uri_response_get_uri(response);
  native.failure_reported = true;
  report_page_health(native.label,
                     {PageHealth::Kind::unreachable, uri ? uri : "",
                      "the server answered with an error (" + std::to_string(status) + ")"});
  return true;
}

void GtkBackend::page_committed(NativeWindow& native, const std::string& url) {
  // Told by what the shell asked for, not by the URI: while a failed load is being replaced the
  // view may still name the application's URL when the offline page commits.
  native.offline_shown = native.offline_pending;
  native.offline_pending = false;
  if (!native.offline_shown && decide_navigation(navigation_, url) == NavigationVerdict::load) {
    report_page_health(native.label, {PageHealth::Kind::loaded, url});
  }
}

bool GtkBackend::is_offline_document(const NativeWindow& native, const std::string& url) const {
  return native.offline_pending && url == kOfflineBase;
}

bool GtkBackend::offline_page_request(NativeWindow& native, const std::string& url) {
  if (url != kRetryUrl) return false;
  // Only the offline page's own button: anything else asking for it is refused all the same.
  if (native.offline_shown) {
    report_page_health(native.label, {PageHealth::Kind::retry_requested});
  }
  return true;
}

void GtkBackend::on_web_process_terminated(NativeWindow& native, WebKitWebView*,
                                           WebKitWebProcessTerminationReason reason) {
  PageHealth event{PageHealth::Kind::process_ended, native.document.url()};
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
  report_page_health(native.label, std::move(event));
}

void GtkBackend::on_responsive_changed(NativeWindow& native, GObject*, GParamSpec*) {
  if (webkit_web_view_get_is_web_process_responsive(native.view)) return;
  report_page_health(native.label, {PageHealth::Kind::unresponsive});
}

void GtkBackend::on_network_changed(GNetworkMonitor*, gboolean available) {
  if (!available) return;
  for (const auto& [label, native] : windows_) {
    report_page_health(label, {PageHealth::Kind::online});
  }
}

// The engine shows the dialog itself, in the view; the page's script waits for the answer. The
// engine tells nothing when the user answers, so a script evaluated in the page learns it: it runs
// once the page does (or fails when the page's process goes).
gboolean GtkBackend::on_script_dialog(NativeWindow& native, WebKitWebView* view,
                                      WebKitScriptDialog* dialog) {
  const bool leave_page =
      webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  if (leave_page) leave_dialog_opened(native);
  report_page_health(native.label, {PageHealth::Kind::awaiting_user});
  webkit_web_view_evaluate_javascript(
      view, "0", -1, kPingWorld, nullptr, nullptr, &on_ping_done,
      new std::function<void()>([this, label = native.label, leave_page] {
        report_page_health(label, {PageHealth::Kind::user_answered});
        if (leave_page) leave_dialog_answered(label);
      }));
  return FALSE;
}

namespace {

struct WaitingOnUser {
  GtkBackend* backend;
  std::string label;
};

}  // namespace

// A file chooser, permission request or authentication request: the engine (or the shell's own
// prompt) keeps the request until the user answers it, and lets it go then.
gboolean GtkBackend::on_user_request(NativeWindow& native, WebKitWebView*, GObject* request) {
  wait_on_user(native, request);
  return FALSE;  // shown by whoever handles it next
}

void GtkBackend::wait_on_user(NativeWindow& native, GObject* request) {
  report_page_health(native.label, {PageHealth::Kind::awaiting_user});
  g_object_weak_ref(request, &GtkBackend::on_user_request_gone,
                    new WaitingOnUser{this, native.label});
}

void GtkBackend::on_user_request_gone(gpointer data, GObject*) {
  std::unique_ptr<WaitingOnUser> waiting(static_cast<WaitingOnUser*>(data));
  waiting->backend->report_page_health(waiting->label, {PageHealth::Kind::user_answered});
}

Result<void> GtkBackend::load_page(const std::string& label, const std::string& url) {
  NativeWindow* native = find(label);
  if (!native) return Error{"window not found: " + label};
  native->offline_pending = false;  // superseded, if it had not committed yet
  load_by_the_shell(*native, url);
  return {};
}

Result<void> GtkBackend::show_offline_page(const std::string& label, const OfflinePage& page) {
  NativeWindow* native = find(label);
  if (!native) return Error{"window not found: " + label};
  native->offline_pending = true;
  watch_network();
  const std::string html = offline_page_html(offline_page_template(), page, kRetryUrl);
  webkit_web_view_load_html(native->view, html.c_str(), kOfflineBase);
  return {};
}

Result<void> GtkBackend::end_web_process(const std::string& label) {
  NativeWindow* native = find(label);
  if (!native) return Error{"window not found: " + label};
  webkit_web_view_terminate_web_process(native->view);
  return {};
}

bool GtkBackend::ping_page(const std::string& label, std::function<void()> answered) {
  NativeWindow* native = find(label);
  if (!native) return false;
  webkit_web_view_evaluate_javascript(native->view, "0", -1, kPingWorld, nullptr, nullptr,
                                      &on_ping_done,
                                      new std::function<void()>(std::move(answered)));
  return true;
}

}  // namespace tarn::gtk
