// Web views and the page bridge. The bridge is injected only into top documents of the web
// application's origin, its handlers live in a script world no frame runs; the shell hands each
// document a token of its own, into that world of its own view, and a call is judged by the
// document that committed with that token, never by where the view is going. Top-level
// navigation stays on the application's origin (and the configured extra origins); scripts wait
// only for a document that has committed and whose bridge has not yet taken its token.

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>

#include "framework/bridge_message.hpp"
#include "framework/json.hpp"
#include "framework/log.hpp"
#include "framework/url.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {
namespace {

constexpr std::string_view kTarget = "webview";
// The length of the name a relay chooses for its document: 16 random bytes in hex.
constexpr double kRelayNameLength = 32;

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Keeps the reply, and the script context its message arrived in, alive until the answer is given
// on the main thread. The answer is built in that context: the engine's own, which it already
// keeps for messages and lets go when they stop. A context of the shell's own would be a second
// script engine in this process, about 1 MB that never goes away.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCValue* message)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply); }

  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
};

// The user-script allow-list names hosts, not ports: "scheme://host/*". The primitive checks the
// exact origin itself.
std::string injection_pattern(const std::string& origin) {
  const auto parsed = parse_origin(origin);
  return parsed ? parsed->scheme + "://" + parsed->host + "/*" : std::string("none://none/*");
}

bool in_origins(const std::vector<std::string>& origins, const std::string& url) {
  for (const auto& origin : origins) {
    if (url_is_under(url, origin)) return true;
  }
  return false;
}

// Navigations to a frame's origin remembered per window: enough for the frames a page shows
// and the top document's own, while a flood of them only forgets, and so drops, the oldest.
constexpr std::size_t kAskedFrameLoads = 16;

// Documents a frame may show that never become the top-level document on their own: blank and
// srcdoc frames, and data or blob content the page made.
bool is_inline_document(const std::string& url) {
  return url.starts_with("about:") || url.starts_with("data:") || url.starts_with("blob:") ||
         url.starts_with("javascript:");
}

// A web page whose content is not its server's answer: a redirect to a data: URL commits the
// data under the redirecting URL, with no HTTP status. Every document a server sent has one, a
// page restored from the back-forward cache included.
bool is_substituted_document(WebKitWebView* view, const std::string& url) {
  if (!url.starts_with("http:") && !url.starts_with("https:")) return false;
  WebKitWebResource* main = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
  return !response || webkit_uri_response_get_status_code(response) == 0;
}

// A string value's length in characters, read in the engine without copying the string out;
// unknown (taken as too long) when the engine cannot say.
double string_length(JSCValue* value) {
  auto length = adopt(jsc_value_object_get_property(value, "length"));
  if (!length || !jsc_value_is_number(length.get())) return HUGE_VAL;
  return jsc_value_to_double(length.get());
}

}  // namespace

void add_world_script(WebKitUserContentManager* content, const char* source, const char* world,
                      const char* const* allow_list, const char* handler) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      world, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, handler, world);
}

std::string referrer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return referrer ? referrer : "";
}

WebKitWebView* GtkWebWindow::make_web_view(const WindowSpec& settings, WebKitWebView* related) {
  auto content = adopt(webkit_user_content_manager_new());
  // The handlers exist only in the relay's script world, which only the top document of the
  // application's origin ever runs: frames, and the page's own world, cannot even see them.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), kCallHandler, kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_in_world(content.get(), kReadyHandler,
                                                                       kBridgeWorld);
  signals_.connect(content.get(), "script-message-with-reply-received::tarn", this,
                   &GtkWebWindow::on_call);
  signals_.connect(content.get(), "script-message-received::tarnReady", this,
                   &GtkWebWindow::on_relay_started);
  const PageRules& rules = shared_.rules;
  const std::string pattern = injection_pattern(rules.app_origin);
  const char* allow_list[] = {pattern.c_str(), nullptr};
  const std::string relay = bridge_relay_script(rules.app_origin, kMaxBridgeMessageBytes);
  const std::string primitive = bridge_script(rules.app_origin);
  auto add_script = [&](WebKitUserScript* script) {
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  };
  add_script(webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                              kBridgeWorld, allow_list, nullptr));
  add_script(webkit_user_script_new(primitive.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                    nullptr));
  add_script(
      webkit_user_script_new(notification_request_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
  watch_pdf_viewer(content.get());
  // The policy is enforced on every document the view shows, as if each had sent it. A related
  // view (a page-opened window) takes its opener's web context, web process, session and
  // settings: window.opener works and the user is signed in. The engine runs such a page with
  // its opener's scripts and handlers all the same, whatever manager the view is given, so a
  // message's handler does not tell which view sent it. That is why the token does not come
  // from the page: the shell hands it into the relay's world of one view (on_relay_started), and
  // a page-opened window is handed none. The view keeps a manager of its own labelled with
  // its window, so that a call that does arrive under that label is refused by the framework
  // too.
  const char* const shared = related ? "related-view" : "web-context";
  gpointer const shared_with = related ? static_cast<gpointer>(related) : shared_.web_context.get();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, shared, shared_with, "user-content-manager", content.get(), "settings",
      related ? webkit_web_view_get_settings(related) : nullptr, "default-content-security-policy",
      rules.content_security_policy.empty() ? nullptr : rules.content_security_policy.c_str(),
      nullptr));

  WebKitSettings* web_settings = webkit_web_view_get_settings(view);
  if (!related) {
    webkit_settings_set_enable_javascript(web_settings, !settings.javascript_disabled);
    if (settings.user_agent)
      webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
    webkit_settings_set_enable_developer_extras(
        web_settings, settings.devtools.value_or(rules.devtools_by_default));
    // The engine's own choice of graphics: WebGL (the dispatch map) is only shown on screen with
    // it. TARN_SOFTWARE_DRAWING=1 draws without GL, for troubleshooting a machine's drivers.
    if (const char* software = g_getenv("TARN_SOFTWARE_DRAWING"); software && *software == '1') {
      webkit_settings_set_hardware_acceleration_policy(web_settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
  }
  // The window's colour shows until the first document has loaded; after that a page without a
  // background of its own is drawn on white, as in a browser.
  if (settings.background_color) {
    const GdkRGBA color = gdk_rgba_of(*settings.background_color);
    webkit_web_view_set_background_color(view, &color);
  }
  signals_.connect(view, "load-changed", this, &GtkWebWindow::on_load_changed);
  signals_.connect(view, "load-failed", this, &GtkWebWindow::on_load_failed);
  signals_.connect(view, "decide-policy", this, &GtkWebWindow::on_decide_policy);
  // Links with a target and window.open alike ask for a web view here: the framework decides
  // whether it becomes a page-opened window (gtk_page_windows.cpp).
  signals_.connect(view, "create", this, &GtkWebWindow::open_page_window);
  view_ = view;  // the handlers below are the view's
  watch_gestures(content.get());
  signals_.connect(view, "close", this, &GtkWebWindow::on_view_close);
  watch_page();  // first: it watches requests the handlers below answer
  signals_.connect(view, "permission-request", this, &GtkWebWindow::on_permission_request);
  watch_permissions();
  // A certificate that does not verify fails the load; there is no way to click through.
  webkit_website_data_manager_set_tls_errors_policy(webkit_web_view_get_website_data_manager(view),
                                                    WEBKIT_TLS_ERRORS_POLICY_FAIL);
  return view;
}

void GtkWebWindow::evaluate_script(std::string script) {
  if (auto now = document_.submit_script(std::move(script))) run_script(view_, *now);
}

void GtkWebWindow::deliver_event(std::string_view event, const Json& payload) {
  evaluate_script(bridge_event_script(shared_.rules.app_origin, event, payload));
}

void GtkWebWindow::run_scripts(const std::vector<std::string>& scripts) {
  for (const auto& script : scripts) run_script(view_, script);
}

Result<void> GtkWebWindow::toggle_devtools() {
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_))) {
    return Error{"the web inspector is not enabled in this build"};
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return {};
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event) {
  const gchar* uri = webkit_web_view_get_uri(view);
  const std::string url = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      failure_reported_ = false;
      document_.load_started(url);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      document_.load_redirected(url);
      break;
    case WEBKIT_LOAD_COMMITTED:
      shell_loading_ = false;  // its redirects are over
      if ((is_inline_document(url) && !is_offline_document(url)) ||
          is_substituted_document(view, url)) {
        drop_inline_document(url);
        document_.passing_document_committed(url);
      } else {
        // No page-opened window ever has a bridge, whatever its opener or its reloads.
        document_.load_committed(url, opened_by_page_ ? std::string() : fresh_token());
      }
      if (shared_.host) shared_.host->page_replaced(label_);
      page_committed(url);
      break;
    case WEBKIT_LOAD_FINISHED:
      if (!document_.url().empty()) {
        static constexpr GdkRGBA kWhite{1, 1, 1, 1};
        webkit_web_view_set_background_color(view, &kWhite);
      }
      run_scripts(document_.load_finished());
      break;
  }
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error) {
  document_.load_failed();
  return page_load_failed(uri, error) ? TRUE : FALSE;
}

// The engine does not say which frame a navigation is for, so a top-level one to inline content
// (location = 'about:blank', about:srcdoc, javascript: that the engine turns into a document, a
// redirect to data:) is only seen when it commits. The window goes straight back to the
// application's document: the last one that had the bridge, from the back-forward cache when the
// engine kept it, or else loaded again.
void GtkWebWindow::drop_inline_document(const std::string& url) {
  if (log_enabled(Level::debug)) {
    log(Level::debug, kTarget,
        "dropped a top-level " + url.substr(0, url.find(':')) + ": document in " + label_);
  }
  shared_.post([&shared = shared_, label = label_] {
    GtkWebWindow* window = shared.find(label);
    if (!window) return;
    const std::string& home = window->document_.bridged_url();
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(window->view_);
    // Documents without the bridge may have come between: look a few entries back.
    for (int step = -1; step >= -4 && !home.empty(); --step) {
      WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(history, step);
      if (!item) break;
      const char* uri = webkit_back_forward_list_item_get_uri(item);
      if (uri && uri == home) {
        webkit_web_view_go_to_back_forward_list_item(window->view_, item);
        return;
      }
    }
    window->load_by_the_shell(home.empty() ? shared.rules.app_origin + "/" : home);
  });
}

void GtkWebWindow::load_by_the_shell(const std::string& url) {
  shell_load_ = url;
  webkit_web_view_load_uri(view_, url.c_str());
}

NavigationStart GtkWebWindow::navigation_start(WebKitNavigationAction* action,
                                               const std::string& url) {
  NavigationStart start;
  start.top_document = document_.url();
  start.referrer = referrer_of(webkit_navigation_action_get_request(action));
  start.user_gesture = webkit_navigation_action_is_user_gesture(action);
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      start.revisit = true;
      break;
    default:
      break;
  }
  // The shell's own load goes on through its server's redirects; any other navigation ends it.
  if (!webkit_navigation_action_is_redirect(action)) {
    shell_loading_ = !shell_load_.empty() && url == shell_load_;
    shell_load_.clear();
  }
  start.by_the_shell = shell_loading_;
  return start;
}

void GtkWebWindow::hand_to_opener(const std::string& url) {
  // Web pages, mailto: and tel: go where the opener's grant and scope let them: the user's
  // default application for them. Nothing else goes anywhere, and only as many as the user's
  // gestures allow: a page cannot flood the browser.
  const bool allowed = shared_.gestures.may_hand_out();
  if (allowed && shared_.host && shared_.host->open_through_opener(label_, document_.url(), url)) {
    shared_.gestures.handed_out();
    return;
  }
  if (log_enabled(Level::debug)) {
    log(Level::debug, kTarget,
        "dropped a " + url.substr(0, url.find(':')) + ": URL asked for in " + label_ +
            (allowed ? "" : " (a second URL handed out for one gesture)"));
  }
}

// Top-level navigation stays on the application's origin. Navigation decisions do not say which
// frame they are for: one that leaves for a frame's origin (or inline content) is let through
// here, and the main-resource response below stops it if it is the top-level document. Nor do
// they say who started them: a document of another origin that did so without a user's gesture
// moves neither the window nor the user's browser (started_unasked_by_another_origin).
gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const gchar* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const std::string url = uri ? uri : "";
    if (is_offline_document(url)) return FALSE;
    const auto verdict = decide_navigation(shared_.rules.navigation, url);
    if (verdict != NavigationVerdict::load) {
      webkit_policy_decision_ignore(decision);
      // A frame's origin was let through when it was asked for; only what the top document's
      // origin or a user's gesture started goes on to the browser.
      auto& asked = asked_frame_loads_;
      const auto found = std::find(asked.begin(), asked.end(), url);
      if (found != asked.end()) {
        asked.erase(found);
      } else if (in_origins(shared_.rules.frame_origins, url)) {
        drop_unasked(url);
        return TRUE;
      }
      hand_to_opener(url);
      return TRUE;
    }
    if (page_server_error(webkit_response_policy_decision_get_response(response))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);  // the download prompt asks where
      return TRUE;
    }
    return FALSE;
  }

  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  // A link with a target goes on to "create", where window.open is decided too.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  if (offline_page_request(url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const auto verdict = decide_navigation(shared_.rules.navigation, url);
  const bool unasked = started_unasked_by_another_origin(navigation_start(action, url));
  if (verdict == NavigationVerdict::load && !unasked) return FALSE;
  if (verdict != NavigationVerdict::load && is_inline_document(url)) return FALSE;
  if (verdict != NavigationVerdict::load && in_origins(shared_.rules.frame_origins, url)) {
    if (!unasked) {
      asked_frame_loads_.push_back(url);
      if (asked_frame_loads_.size() > kAskedFrameLoads) asked_frame_loads_.pop_front();
    }
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (unasked) {
    drop_unasked(url);
  } else {
    hand_to_opener(url);
  }
  return TRUE;
}

void GtkWebWindow::drop_unasked(const std::string& url) {
  if (log_enabled(Level::debug)) {
    log(Level::debug, kTarget,
        "dropped a top-level " + url.substr(0, url.find(':')) +
            ": navigation that another origin started without a user's gesture in " + label_);
  }
}

// A relay started in a document and asks for its token under the name it chose. The engine does
// not say which view asked (a page-opened window reaches its opener's handlers), so every
// window is offered its own document's token under that name, in the relay's world of its own
// view: only the relay that chose the name takes it, and no token ever reaches another view.
void GtkWebWindow::on_relay_started(WebKitUserContentManager*, WebKitJavascriptResult* message) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value) || string_length(value) != kRelayNameLength) return;
  GCharPtr name(jsc_value_to_string(value));
  for (auto& [label, window] : shared_.windows) window->hand_token(name.get());
}

void GtkWebWindow::hand_token(const std::string& relay_name) {
  struct Handoff {
    GtkShared* shared;
    std::string label;
    std::string token;
  };
  const std::string& token = document_.token();
  const std::string script = bridge_token_handoff(relay_name, token);
  auto done = [](GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Handoff> handoff(static_cast<Handoff*>(data));
    ErrorSlot error;
    auto taken = adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    if (!taken || !jsc_value_is_boolean(taken.get()) || !jsc_value_to_boolean(taken.get())) return;
    // The view's document took it; it is still the one the token was for if the window shows
    // no other since (bridge_ready compares).
    GtkWebWindow* window = handoff->shared->find(handoff->label);
    if (!window || G_OBJECT(window->view_) != view) return;
    window->run_scripts(window->document_.bridge_ready(handoff->token));
  };
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, nullptr, done,
                                      new Handoff{&shared_, label_, token});
}

gboolean GtkWebWindow::on_call(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply) {
  if (!shared_.host) return FALSE;
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  // Refused by its length in characters (each at least one byte) before it is copied out of the
  // engine; within that, split_bridge_message checks its size in bytes.
  if (string_length(value) > static_cast<double>(kMaxBridgeMessageBytes)) {
    webkit_script_message_reply_return_error_message(reply, "bridge message too large");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  // The relay sends "<token>\n<JSON>\n<call id>". The call id is the primitive's own: it comes
  // back at the head of the answer, which the relay then hands to the page as it is.
  const std::string_view sent = text.get();
  const auto id_cut = sent.rfind('\n');
  // Size first, then the committed document's token, and only then the arguments.
  if (id_cut == std::string_view::npos) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  auto message = split_bridge_message(sent.substr(0, id_cut), document_.token());
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, message.error().message.c_str());
    return TRUE;
  }
  std::string answer_head = "+";
  answer_head.append(sent.substr(id_cut + 1));
  answer_head += '\n';
  text.reset();

  auto pending = std::make_shared<PendingReply>(reply, value);
  // The answer travels as JSON text, which the primitive parses: one encoding for every value,
  // whatever script context carries it.
  auto deliver = [pending, answer_head = std::move(answer_head)](const Result<Json>& result) {
    if (result) {
      const std::string answer_text = answer_head + result.value().dump();
      auto answer = adopt(jsc_value_new_string(pending->context.get(), answer_text.c_str()));
      webkit_script_message_reply_return_value(pending->reply, answer.get());
    } else {
      webkit_script_message_reply_return_error_message(pending->reply,
                                                       result.error().message.c_str());
    }
  };
  Responder responder([&loop = shared_.loop, deliver](Result<Json> result) {
    if (loop.is_main_thread()) {
      deliver(result);
    } else {
      loop.post([deliver, result = std::move(result)] { deliver(result); });
    }
  });

  PageCall call{std::move(message.value().command), std::move(message.value().args), label_,
                document_.url(), std::move(responder)};
  shared_.host->page_call(std::move(call));
  return TRUE;
}

}  // namespace tarn::gtk
