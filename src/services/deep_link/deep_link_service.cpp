#include "services/deep_link/deep_link_service.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "framework/ascii.hpp"
#include "framework/process.hpp"

namespace tarn {
namespace {

constexpr const char* kApplicationInterface = R"XML(
<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)XML";

// Schemes fold case in ASCII only, whatever the locale.
std::string lower(const std::string& s) { return ascii_lower(s); }

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
  auto* service = static_cast<DeepLinkService*>(data);
  if (g_strcmp0(method, "Open") == 0) {
    GVariantIter* iter = nullptr;
    GVariant* platform = nullptr;
    g_variant_get(parameters, "(as@a{sv})", &iter, &platform);
    std::vector<std::string> urls;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(iter, "&s", &uri)) urls.emplace_back(uri);
    g_variant_iter_free(iter);
    g_variant_unref(platform);
    service->announce(urls);
  }
  // Activate and ActivateAction: the shell does nothing on re-activation.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_bus_acquired(GDBusConnection* connection, const gchar* name, gpointer data) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kApplicationInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  const std::string path = application_object_path(name);
  g_dbus_connection_register_object(connection, path.c_str(), info->interfaces[0], &vtable, data,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

}  // namespace

std::string application_object_path(const std::string& identifier) {
  std::string path = "/" + identifier;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  return path;
}

DeepLinkService::~DeepLinkService() {
  if (bus_owner_) g_bus_unown_name(bus_owner_);
}

Result<void> DeepLinkService::start(const AppHandle& app, const Json& settings) {
  const Json* desktop = settings.find("desktop");
  const Json* schemes = desktop ? desktop->find("schemes") : nullptr;
  if (schemes && schemes->is_array()) {
    for (const auto& scheme : schemes->as_array()) {
      if (scheme.is_string()) schemes_.push_back(lower(scheme.as_string()));
    }
  }
  const auto arguments = arguments_ ? *arguments_ : launch_arguments();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (has_scheme(arguments[i])) launch_urls_.push_back(arguments[i]);
  }
  // Without a session bus the running route simply never fires.
  bus_owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, app.config().identifier.c_str(),
                              G_BUS_NAME_OWNER_FLAGS_NONE, on_bus_acquired, nullptr, nullptr, this,
                              nullptr);
  return {};
}

bool DeepLinkService::has_scheme(const std::string& url) const {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  const std::string scheme = lower(url.substr(0, colon));
  return std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end();
}

Result<std::optional<std::vector<std::string>>> DeepLinkService::get_current() const {
  if (launch_urls_.empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(launch_urls_);
}

void DeepLinkService::on_open_url(OpenUrlHandler handler) {
  std::lock_guard lock(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}

void DeepLinkService::announce(const std::vector<std::string>& urls) {
  std::vector<std::string> ours;
  for (const auto& url : urls) {
    if (has_scheme(url)) ours.push_back(url);
  }
  if (ours.empty()) return;
  std::vector<OpenUrlHandler> handlers;
  {
    std::lock_guard lock(handlers_mutex_);
    handlers = handlers_;
  }
  for (auto& handler : handlers) handler(ours);
}

bool DeepLinkService::handle(const AppHandle&, const std::string& command, PageCall& call) {
  if (command != "get_current") return false;
  auto current = get_current();
  if (!current.value()) {
    call.responder.resolve(Json());
    return true;
  }
  Json::Array urls;
  for (const auto& url : *current.value()) urls.emplace_back(url);
  call.responder.resolve(Json(std::move(urls)));
  return true;
}

}  // namespace tarn
