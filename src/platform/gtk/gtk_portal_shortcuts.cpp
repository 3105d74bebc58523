// System-wide shortcuts through the desktop portal. The portal answers each request twice: the
// method's reply names a Request object, and that object's Response signal carries the outcome,
// possibly after the desktop asked the user. So every request subscribes to its Response before
// it is sent (the object's path is known in advance from our unique name and a token), and one
// request is in flight at a time: the session first, then the bindings.

#include "platform/gtk/gtk_portal_shortcuts.hpp"

#include <algorithm>

#include "framework/log.hpp"
#include "platform/gtk/gtk_keys.hpp"

namespace tarn::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kRequestPrefix = "/org/freedesktop/portal/desktop/request/";
// A running portal answers a property at once; one that does not is not waited for long, since
// the application's start waits with it.
constexpr int kProbeTimeoutMs = 1000;

// How the user reads the shortcut in the desktop's settings, beside the application's name.
std::string description_of(const Shortcut& shortcut) {
  static constexpr struct {
    Modifier modifier;
    const char* text;
  } kModifiers[] = {{Modifier::control, "Ctrl+"},
                    {Modifier::alt, "Alt+"},
                    {Modifier::shift, "Shift+"},
                    {Modifier::super, "Super+"}};
  const char* application = g_get_application_name();
  std::string text = std::string(application ? application : "") + ": ";
  for (const auto& [modifier, name] : kModifiers) {
    if (shortcut.modifiers & static_cast<unsigned>(modifier)) text += name;
  }
  return text + shortcut.key;
}

// A reply to a request's method call, told apart from later requests by its serial.
struct PendingCall {
  PortalShortcuts* owner;
  unsigned serial;
};

}  // namespace

PortalShortcuts::PortalShortcuts(Report report)
    : report_(std::move(report)), cancellable_(g_cancellable_new()) {}

PortalShortcuts::~PortalShortcuts() {
  close();
}

bool PortalShortcuts::offered(GDBusConnection* bus) {
  if (offered_) return *offered_;
  offered_ = false;
  if (!bus) return false;
  // Without autostart: a portal that is not running is not started for this question, and the
  // X11 grabs serve instead.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kProbeTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  offered_ = true;
  log(Level::info, "shortcuts", "system-wide shortcuts go through the desktop portal");
  return true;
}

void PortalShortcuts::bind(int shortcut_id, const Shortcut& shortcut) {
  if (failed_ || !bus_) return;
  bindings_.push_back(Binding{shortcut_id, "shortcut-" + std::to_string(shortcut_id),
                              description_of(shortcut), portal_trigger(shortcut)});
  // Whatever is in flight picks the new binding up when it is answered.
  if (in_flight_ != Step::none) return;
  if (session_.empty()) {
    create_session();
  } else {
    bind_all();
  }
}

void PortalShortcuts::close() {
  g_cancellable_cancel(cancellable_.get());
  forget_request();
  if (!bus_) return;
  if (shortcut_subscription_) {
    g_dbus_connection_signal_unsubscribe(bus_.get(), shortcut_subscription_);
    shortcut_subscription_ = 0;
  }
  if (!session_.empty()) {
    // No answer is awaited (the loop may be over); the message leaves before this returns.
    g_dbus_connection_call(bus_.get(), kPortalName, session_.c_str(), kSessionInterface, "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    session_.clear();
  }
  bus_.reset();
}

void PortalShortcuts::create_session() {
  const std::string token = next_token("request");
  const std::string session_token = next_token("session");
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(session_token.c_str()));
  request(Step::create_session, "CreateSession", g_variant_new("(a{sv})", &options), token);
}

// Every binding so far, also those an earlier request bound: the portal takes the session's
// whole set, and binding them together asks the user once.
void PortalShortcuts::bind_all() {
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& binding : bindings_) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string(binding.description.c_str()));
    if (!binding.trigger.empty()) {
      g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                            g_variant_new_string(binding.trigger.c_str()));
    }
    g_variant_builder_add(&shortcuts, "(sa{sv})", binding.portal_id.c_str(), &properties);
  }
  bound_ = bindings_.size();
  const std::string token = next_token("request");
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  request(Step::bind_shortcuts, "BindShortcuts",
          g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options), token);
}

void PortalShortcuts::request(Step step, const char* method, GVariant* parameters,
                              const std::string& token) {
  // The portal's rule for the Request's path: our unique name without its ":" and with "_" for
  // each ".", then the token.
  const char* unique_name = g_dbus_connection_get_unique_name(bus_.get());
  std::string sender = unique_name && *unique_name == ':' ? unique_name + 1 : "";
  std::replace(sender.begin(), sender.end(), '.', '_');
  in_flight_ = step;
  ++requests_;
  watch_request(kRequestPrefix + sender + "/" + token);
  g_dbus_connection_call(
      bus_.get(), kPortalName, kPortalPath, kInterface, method, parameters, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const PendingCall call = *static_cast<PendingCall*>(data);
        delete static_cast<PendingCall*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Cancelled: the owner is closed or gone, and is not touched.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (!cancelled && call.serial == call.owner->requests_) {
          call.owner->on_request_handle(reply, error);
        }
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
      },
      new PendingCall{this, requests_});
}

void PortalShortcuts::watch_request(const std::string& path) {
  forget_request();
  request_path_ = path;
  response_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kPortalName, kRequestInterface, "Response", request_path_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char* path, const char*, const char*,
         GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        guint32 response = 0;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &response, &results);
        static_cast<PortalShortcuts*>(data)->on_response(path, response, results);
        g_variant_unref(results);
      },
      this, nullptr);
}

void PortalShortcuts::forget_request() {
  if (response_subscription_ && bus_) {
    g_dbus_connection_signal_unsubscribe(bus_.get(), response_subscription_);
  }
  response_subscription_ = 0;
  request_path_.clear();
}

// The method's reply: the Request object the portal made. A portal older than the token rule
// names another path, which is watched instead.
void PortalShortcuts::on_request_handle(GVariant* reply, GError* error) {
  if (in_flight_ == Step::none) return;
  const char* method = method_of(in_flight_);
  if (!reply) {
    in_flight_ = Step::none;
    forget_request();
    std::string what = std::string(method) + " failed";
    if (error) {
      // The portal's own words, then the name of its error.
      GCharPtr name(g_dbus_error_get_remote_error(error));
      g_dbus_error_strip_remote_error(error);
      what += std::string(": ") + error->message;
      if (name) what += std::string(" (") + name.get() + ")";
    }
    give_up(what);
    return;
  }
  const char* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  if (request_path_ != handle) watch_request(handle);
}

void PortalShortcuts::on_response(const char* path, guint32 response, GVariant* results) {
  if (in_flight_ == Step::none || request_path_ != path) return;
  const Step step = in_flight_;
  in_flight_ = Step::none;
  forget_request();
  const char* method = method_of(step);
  if (response != 0) {
    give_up(std::string(method) + (response == 1
                                       ? " was cancelled by the user"
                                       : " ended with response " + std::to_string(response)));
    return;
  }
  if (step == Step::create_session) {
    // The session's path comes as a string; a portal that sends it as an object path is taken
    // at its word too.
    GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
    if (handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))) {
      const char* text = g_variant_get_string(handle, nullptr);
      if (g_variant_is_object_path(text)) session_ = text;
    }
    if (handle) g_variant_unref(handle);
    if (session_.empty()) {
      give_up("CreateSession answered no session");
      return;
    }
    shortcut_subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, kInterface, nullptr, kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* signal,
           GVariant* parameters, gpointer data) {
          static_cast<PortalShortcuts*>(data)->on_shortcut_signal(signal, parameters);
        },
        this, nullptr);
    bind_all();
    return;
  }

  // Bound: what the desktop assigned, for the user who wonders which keys to press.
  std::string assigned;
  GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (shortcuts) {
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
      const char* trigger = nullptr;
      if (!g_variant_lookup(properties, "trigger_description", "&s", &trigger)) trigger = "";
      assigned += std::string(assigned.empty() ? "" : ", ") + id + " (" +
                  (*trigger ? trigger : "no key") + ")";
      g_variant_unref(properties);
    }
    g_variant_unref(shortcuts);
  }
  log(Level::info, "shortcuts",
      "the desktop portal bound the system-wide shortcuts: " +
          (assigned.empty() ? std::string("none listed") : assigned));
  if (bound_ < bindings_.size()) bind_all();
}

void PortalShortcuts::on_shortcut_signal(const char* signal, GVariant* parameters) {
  const std::string_view name = signal;
  if ((name != "Activated" && name != "Deactivated") ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
    return;
  }
  const char* session = nullptr;
  const char* portal_id = nullptr;
  g_variant_get(parameters, "(&o&sta{sv})", &session, &portal_id, nullptr, nullptr);
  if (session_ != session) return;
  const auto found = std::find_if(bindings_.begin(), bindings_.end(),
                                  [&](const Binding& b) { return b.portal_id == portal_id; });
  if (found == bindings_.end()) return;
  report_(found->shortcut_id,
          name == "Activated" ? ShortcutState::pressed : ShortcutState::released);
}

void PortalShortcuts::give_up(const std::string& what) {
  if (failed_) return;
  failed_ = true;
  log(Level::warn, "shortcuts",
      "system-wide shortcuts are not available: the desktop portal's " + what);
}

const char* PortalShortcuts::method_of(Step step) {
  return step == Step::create_session ? "CreateSession" : "BindShortcuts";
}

std::string PortalShortcuts::next_token(const char* kind) {
  return std::string("tarn_") + kind + "_" + std::to_string(++tokens_);
}

}  // namespace tarn::gtk
