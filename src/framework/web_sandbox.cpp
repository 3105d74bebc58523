#include "framework/web_sandbox.hpp"

namespace tarn {
namespace {

SandboxDecision off(const std::string& why, const std::string& remedy) {
  return {false, "the web content runs without its sandbox: " + why + "; " + remedy};
}

// The profile's name without its mode: "tarn-desktop (unconfined)" → "tarn-desktop".
std::string profile_name(const std::string& label) {
  const auto space = label.find(" (");
  return space == std::string::npos ? label : label.substr(0, space);
}

}  // namespace

SandboxDecision decide_sandbox(const SandboxHost& host) {
  if (!host.bwrap_found) {
    return off("the sandbox helper " + host.bwrap_path + " is missing",
               "an administrator can install the package bubblewrap");
  }
  if (!host.dbus_proxy_found) {
    return off("the sandbox's D-Bus proxy " + host.dbus_proxy_path + " is missing",
               "an administrator can install the package xdg-dbus-proxy");
  }
  // As root, or through a setuid helper, bubblewrap makes its namespaces without a user
  // namespace, so the kernel's and AppArmor's limits on unprivileged ones do not apply.
  if (host.root || host.bwrap_setuid) return {true, {}};
  if (host.max_user_namespaces && *host.max_user_namespaces <= 0) {
    return off("the kernel allows no user namespaces (user.max_user_namespaces is 0)",
               "an administrator can raise it with sysctl -w user.max_user_namespaces=15000 "
               "(kept in a file under /etc/sysctl.d/)");
  }
  if (host.unprivileged_userns_clone && *host.unprivileged_userns_clone == 0) {
    return off(
        "the kernel refuses user namespaces to unprivileged users "
        "(kernel.unprivileged_userns_clone is 0)",
        "an administrator can allow them with sysctl -w kernel.unprivileged_userns_clone=1 "
        "(kept in a file under /etc/sysctl.d/)");
  }
  // Ubuntu's AppArmor lets a process make a user namespace only under a profile that allows it;
  // the package's profile for the shell does. Any profile that confines the shell is taken to be
  // that one: only an unconfined shell is known to be refused.
  if (host.apparmor_restrict_userns && *host.apparmor_restrict_userns != 0) {
    const std::string profile = profile_name(host.apparmor_label);
    if (profile.empty() || profile == "unconfined") {
      return off(
          "AppArmor refuses user namespaces to programs without a profile "
          "(kernel.apparmor_restrict_unprivileged_userns is 1) and no profile confines "
          "the shell",
          "an administrator can load the package's profile with apparmor_parser -r "
          "/etc/apparmor.d/tarn-desktop");
    }
  }
  return {true, {}};
}

std::string wayland_socket_to_add(const std::string& wayland_display) {
  return wayland_display.starts_with('/') ? wayland_display : std::string();
}

}  // namespace tarn
