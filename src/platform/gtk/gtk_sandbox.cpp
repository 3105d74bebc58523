#include "platform/gtk/gtk_sandbox.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>

namespace tarn::gtk {
namespace {

// The paths this WebKitGTK build runs its helpers from: compiled into libwebkit2gtk-4.1, not
// looked up on PATH.
constexpr const char* kBwrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

std::optional<std::string> first_line(const char* path) {
  gchar* contents = nullptr;
  if (!g_file_get_contents(path, &contents, nullptr, nullptr)) return std::nullopt;
  std::string text(contents);
  g_free(contents);
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

std::optional<long> sysctl_number(const char* path) {
  const auto text = first_line(path);
  if (!text) return std::nullopt;
  long value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

// The AppArmor label of this process. The older interface is shared with other security
// modules, so it is AppArmor's only when AppArmor is on.
std::string apparmor_label() {
  if (auto label = first_line("/proc/self/attr/apparmor/current")) return *label;
  const auto enabled = first_line("/sys/module/apparmor/parameters/enabled");
  if (enabled && enabled->rfind('Y', 0) == 0) {
    if (auto label = first_line("/proc/self/attr/current")) return *label;
  }
  return {};
}

}  // namespace

SandboxHost read_sandbox_host(bool hide_bwrap) {
  SandboxHost host;
  host.root = geteuid() == 0;
  host.bwrap_path = kBwrap;
  host.bwrap_found = !hide_bwrap && access(kBwrap, X_OK) == 0;
  struct stat info {};
  host.bwrap_setuid = host.bwrap_found && stat(kBwrap, &info) == 0 && info.st_uid == 0 &&
                      (info.st_mode & S_ISUID) != 0;
  host.dbus_proxy_path = kDbusProxy;
  host.dbus_proxy_found = access(kDbusProxy, X_OK) == 0;
  host.unprivileged_userns_clone = sysctl_number("/proc/sys/kernel/unprivileged_userns_clone");
  host.max_user_namespaces = sysctl_number("/proc/sys/user/max_user_namespaces");
  host.apparmor_restrict_userns =
      sysctl_number("/proc/sys/kernel/apparmor_restrict_unprivileged_userns");
  if (host.apparmor_restrict_userns.value_or(0) != 0) host.apparmor_label = apparmor_label();
  return host;
}

}  // namespace tarn::gtk
