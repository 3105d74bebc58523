// Web permissions and web notifications. The engine asks here for what the web keeps behind a
// permission; the framework decides (and asks the user where it must), this file only says who
// asks and for what, and carries the answer back. Notifications a page shows go to the framework,
// which shows them as the desktop's. Main thread throughout.

#include <algorithm>
#include <functional>
#include <memory>

#include "framework/json.hpp"
#include "framework/url.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {
namespace {

// The kinds one engine request stands for: a user-media request may want camera and microphone
// at once, and is allowed only when both are.
std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::geolocation};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::notification};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {PermissionKind::clipboard};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {PermissionKind::other};
    std::vector<PermissionKind> kinds;
    if (webkit_user_media_permission_is_for_video_device(media))
      kinds.push_back(PermissionKind::camera);
    if (webkit_user_media_permission_is_for_audio_device(media))
      kinds.push_back(PermissionKind::microphone);
    if (!kinds.empty()) return kinds;
  }
  return {PermissionKind::other};
}

// The top document's frames: [[allow, src], ...] as JSON text.
constexpr const char* kPermissionsWorld = "tarn-permissions";
constexpr const char* kReadFramesScript =
    "JSON.stringify(Array.prototype.map.call(document.querySelectorAll('iframe'),"
    " function (f) { return [f.getAttribute('allow') || '', f.src || '']; }))";

std::vector<FrameAllowance> frames_of(const char* text) {
  std::vector<FrameAllowance> frames;
  auto parsed = Json::parse(text);
  if (!parsed || !parsed.value().is_array()) return frames;
  for (const auto& frame : parsed.value().as_array()) {
    if (!frame.is_array() || frame.as_array().size() != 2 || !frame.as_array()[0].is_string() ||
        !frame.as_array()[1].is_string())
      continue;
    frames.push_back({frame.as_array()[0].as_string(), frame.as_array()[1].as_string()});
  }
  return frames;
}

// One engine request being decided, kind after kind; it is answered once, when a kind is refused
// or the last one is allowed.
struct PendingPermission {
  GObjectPtr<WebKitPermissionRequest> request;
  std::string label;
  std::string origin;
  std::vector<PermissionKind> kinds;
  std::vector<FrameAllowance> frames;  // the top document's, for a prompt
  std::size_t next = 0;
};

void ask_permission(GtkShared& shared, std::shared_ptr<PendingPermission> pending) {
  if (!shared.host) {
    webkit_permission_request_deny(pending->request.get());
    return;
  }
  const PermissionKind kind = pending->kinds[pending->next];
  const PermissionRequest asked{pending->origin, true, kind,
                                frames_let_ask(pending->frames, kind, shared.rules.app_origin)};
  shared.host->permission_requested(pending->label, asked, [&shared, pending](bool allowed) {
    if (!allowed) {
      webkit_permission_request_deny(pending->request.get());
    } else if (++pending->next < pending->kinds.size()) {
      ask_permission(shared, pending);
    } else {
      webkit_permission_request_allow(pending->request.get());
    }
  });
}

}  // namespace

void GtkWebWindow::watch_permissions() {
  signals_.connect(view_, "show-notification", this, &GtkWebWindow::on_show_notification);
  signals_.connect(view_, "query-permission-state", this, &GtkWebWindow::on_query_permission_state);
  // Every view shares the one web context.
  if (shared_.context_watched) return;
  shared_.context_watched = true;
  watch_notification_permissions(shared_, webkit_web_view_get_context(view_));
}

// The engine answers Notification.requestPermission() with "denied" without asking anyone,
// even where Notification.permission already says "granted": notification-request.js answers a
// request for what is already granted itself. Runs in the page's world before its scripts.
const char* GtkWebWindow::notification_request_script() {
  static const std::string script = page_script("notification-request.js");
  return script.c_str();
}

// The engine asks for the origins whose notifications are settled before any page asks: the
// application's origin, when the framework grants it without asking, so that the page finds
// `Notification.permission` "granted" from the start. Every other origin's request comes to
// on_permission_request.
void watch_notification_permissions(GtkShared& shared, WebKitWebContext* context) {
  shared.signals.connect(
      context, "initialize-notification-permissions", [&shared](WebKitWebContext* context) {
        if (!shared.host) return;
        const std::string& app_origin = shared.rules.app_origin;
        const auto known =
            shared.host->permission_known({app_origin, true, PermissionKind::notification});
        if (!known || !*known) return;
        WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(app_origin.c_str());
        GList* allowed = g_list_append(nullptr, origin);
        webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
        g_list_free(allowed);
        webkit_security_origin_unref(origin);
      });
}

// Decides an engine request through the framework. The request names neither the document nor
// the frame that asks, so:
// - location, camera, microphone and the clipboard are judged as the top document's: the engine's
//   permissions policy keeps frames of other origins from asking for them unless the top document
//   delegates them (an `allow` attribute), and a frame of the same origin is the application's;
// - notifications of the application's origin are settled before they are asked for (see above),
//   so a notification request that gets here comes from some other origin, and is judged as one
//   whose origin is unknown;
// - a question the user is asked names the frames of other origins the top document lets ask
//   (read from its elements first): one of them may be the one asking, and the answer reaches
//   them as well.
// Notifications, location, camera, microphone, clipboard and the rest.
gboolean GtkWebWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request) {
  auto pending = std::make_shared<PendingPermission>();
  pending->request = GObjectPtr<WebKitPermissionRequest>(
      static_cast<WebKitPermissionRequest*>(g_object_ref(request)));
  pending->label = label_;
  pending->kinds = kinds_of(request);
  if (pending->kinds.front() != PermissionKind::notification) pending->origin = document_.url();
  const bool prompted = std::any_of(pending->kinds.begin(), pending->kinds.end(), [](auto kind) {
    return kind == PermissionKind::geolocation || kind == PermissionKind::camera ||
           kind == PermissionKind::microphone;
  });
  if (!prompted) {
    ask_permission(shared_, pending);
    return TRUE;
  }
  // The frames the top document lets ask, read from its elements in a script world of the
  // shell's own, where no page script can change what the DOM's methods answer.
  auto* read = new std::function<void(std::vector<FrameAllowance>)>(
      [&shared = shared_, pending](std::vector<FrameAllowance> frames) {
        pending->frames = std::move(frames);
        ask_permission(shared, pending);
      });
  webkit_web_view_evaluate_javascript(
      view_, kReadFramesScript, -1, kPermissionsWorld, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::vector<FrameAllowance>)>> done(
            static_cast<std::function<void(std::vector<FrameAllowance>)>*>(data));
        std::vector<FrameAllowance> frames;
        ErrorSlot error;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                         result, error.out())) {
          GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
          g_object_unref(value);
          frames = frames_of(text ? text.get() : "");
        }
        (*done)(std::move(frames));
      },
      read);
  return TRUE;
}

// The Permissions API's names of what the shell decides.
std::optional<PermissionKind> kind_named(std::string_view name) {
  if (name == "notifications") return PermissionKind::notification;
  if (name == "geolocation") return PermissionKind::geolocation;
  if (name == "camera") return PermissionKind::camera;
  if (name == "microphone") return PermissionKind::microphone;
  if (name == "clipboard-read") return PermissionKind::clipboard;
  return std::nullopt;
}

// A page asks how a permission stands (the Permissions API, and the engine's own check before a
// request): the query names the asking document's origin. Nothing is asked of the user here.
gboolean GtkWebWindow::on_query_permission_state(WebKitWebView*,
                                                 WebKitPermissionStateQuery* query) {
  const auto kind = kind_named(webkit_permission_state_query_get_name(query));
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  GCharPtr asking(origin ? webkit_security_origin_to_string(origin) : nullptr);
  std::optional<bool> known = false;
  if (kind && asking && shared_.host)
    known = shared_.host->permission_known({asking.get(), true, *kind});
  webkit_permission_state_query_finish(
      query, !known ? WEBKIT_PERMISSION_STATE_PROMPT
                    : (*known ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED));
  return TRUE;
}

// Only pages that were granted notifications get here; the framework shows them as the
// desktop's.
gboolean GtkWebWindow::on_show_notification(WebKitWebView*, WebKitNotification* notification) {
  if (!shared_.host) return TRUE;
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  shared_.host->page_notification(label_, {title ? title : "", body ? body : ""});
  return TRUE;
}

}  // namespace tarn::gtk
