// Web views and the page bridge: WebKit script messages with reply, a primitive injected at
// document start, scripts queued until the page can take them, and the policy decisions.

#include <sys/random.h>

#include <cerrno>

#include "framework/json.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace tarn::gtk {
namespace {

// Scripts waiting for a page that cannot take them yet; the oldest go first when it overflows.
constexpr std::size_t kMaxQueuedScripts = 512;

std::string random_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      break;
    }
  }
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Keeps the reply alive until the answer is given on the main thread.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(c) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply); }

  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the backend's own, for building answers
};

}  // namespace

WebKitWebView* GtkBackend::make_web_view(NativeWindow& native, const WindowSettings& settings) {
  native.token = random_token();
  auto content = adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         kCallHandler, nullptr);
  webkit_user_content_manager_register_script_message_handler(content.get(), kReadyHandler);
  g_signal_connect(content.get(), "script-message-with-reply-received::tarn",
                   G_CALLBACK(&GtkBackend::on_call), this);
  g_signal_connect(content.get(), "script-message-received::tarnReady",
                   G_CALLBACK(&GtkBackend::on_ready), this);
  const std::string source = bridge_script(native.token);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  g_object_set_data(G_OBJECT(content.get()), "tarn-label", const_cast<char*>(native.label.c_str()));

  // The policy is enforced on every document the view shows, as if each had sent it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(),
      "default-content-security-policy",
      content_security_policy_.empty() ? nullptr : content_security_policy_.c_str(), nullptr));

  WebKitSettings* web_settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(web_settings, !settings.javascript_disabled);
  if (settings.user_agent) webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
  webkit_settings_set_enable_developer_extras(web_settings,
                                              settings.devtools.value_or(devtools_by_default_));
  if (settings.background_color) {
    const auto& c = *settings.background_color;
    const GdkRGBA color{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    webkit_web_view_set_background_color(view, &color);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(&GtkBackend::on_create), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(&GtkBackend::on_permission_request),
                   this);
  // A certificate that does not verify fails the load; there is no way to click through.
  webkit_website_data_manager_set_tls_errors_policy(webkit_web_view_get_website_data_manager(view),
                                                    WEBKIT_TLS_ERRORS_POLICY_FAIL);
  return view;
}

void GtkBackend::evaluate_script(const std::string& label, std::string script) {
  NativeWindow* native = find(label);
  if (!native) return;
  if (!native->page_ready) {
    if (native->queued_scripts.size() >= kMaxQueuedScripts) native->queued_scripts.pop_front();
    native->queued_scripts.push_back(std::move(script));
    return;
  }
  run_script(native->view, script);
}

Result<void> GtkBackend::toggle_devtools(const std::string& label) {
  NativeWindow* native = find(label);
  if (!native) return Error{"window not found: " + label};
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(native->view))) {
    return Error{"the web inspector is not enabled in this build"};
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(native->view);
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return {};
}

NativeWindow* GtkBackend::find_by_content(WebKitUserContentManager* content) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(content), "tarn-label"));
  return label ? find(label) : nullptr;
}

NativeWindow* GtkBackend::find_by_view(WebKitWebView* view) {
  for (auto& [label, native] : windows_) {
    if (native->view == view) return native.get();
  }
  return nullptr;
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (event != WEBKIT_LOAD_STARTED) return;
  // Until the new document has its bridge, scripts wait for it.
  if (NativeWindow* native = self->find_by_view(view)) native->page_ready = false;
}

// A link with target _blank or window.open: the page never gets a second web view; the
// framework decides whether the URL opens in the user's browser.
gboolean GtkBackend::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* self = static_cast<GtkBackend*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NativeWindow* native = self->find_by_view(view);
  webkit_policy_decision_ignore(decision);
  const gchar* document = webkit_web_view_get_uri(view);
  if (native && uri && self->host_) {
    self->host_->new_window_requested(native->label, document ? document : "", uri);
  }
  return TRUE;
}

// window.open asks for a web view here without a new-window decision first; the page still gets
// none, and the framework decides as for a link.
GtkWidget* GtkBackend::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                 gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NativeWindow* native = self->find_by_view(view);
  const gchar* document = webkit_web_view_get_uri(view);
  if (native && uri && self->host_) {
    self->host_->new_window_requested(native->label, document ? document : "", uri);
  }
  return nullptr;
}

// Geolocation, camera, microphone and the rest: the shell grants none of them.
gboolean GtkBackend::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                           gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void GtkBackend::on_ready(WebKitUserContentManager* content, WebKitJavascriptResult* message,
                          gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  NativeWindow* native = self->find_by_content(content);
  if (!native) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  GCharPtr token(jsc_value_to_string(value));
  if (native->token != token.get()) return;
  native->page_ready = true;
  std::deque<std::string> queued;
  queued.swap(native->queued_scripts);
  for (const auto& script : queued) run_script(native->view, script);
}

gboolean GtkBackend::on_call(WebKitUserContentManager* content, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  NativeWindow* native = self->find_by_content(content);
  if (!native || !self->host_) return FALSE;
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto parsed = Json::parse(text.get());
  const Json* token = parsed ? parsed.value().find("token") : nullptr;
  const Json* command = parsed ? parsed.value().find("command") : nullptr;
  const Json* args = parsed ? parsed.value().find("args") : nullptr;
  if (!token || !token->is_string() || token->as_string() != native->token || !command ||
      !command->is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }

  auto pending = std::make_shared<PendingReply>(reply, self->answer_context());
  // The answer travels as JSON text, which the primitive parses: one encoding for every value,
  // whatever script context carries it.
  auto deliver = [pending](const Result<Json>& result) {
    if (result) {
      const std::string json = result.value().dump();
      auto answer = adopt(jsc_value_new_string(pending->context, json.c_str()));
      webkit_script_message_reply_return_value(pending->reply, answer.get());
    } else {
      webkit_script_message_reply_return_error_message(pending->reply,
                                                       result.error().message.c_str());
    }
  };
  Responder responder([self, deliver](Result<Json> result) {
    if (self->is_main_thread()) {
      deliver(result);
    } else {
      self->post([deliver, result = std::move(result)] { deliver(result); });
    }
  });

  const gchar* uri = webkit_web_view_get_uri(native->view);
  PageCall call{command->as_string(), args ? *args : Json(Json::Object{}), native->label,
                uri ? uri : "", std::move(responder)};
  self->host_->page_call(std::move(call));
  return TRUE;
}

// Answers are built in a script context of our own: the one a message arrives in is WebKit's and
// does not outlive the signal.
JSCContext* GtkBackend::answer_context() {
  if (!answer_context_) answer_context_.reset(jsc_context_new());
  return answer_context_.get();
}

}  // namespace tarn::gtk
