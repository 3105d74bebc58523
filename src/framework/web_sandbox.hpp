#pragma once
// Whether the engine's web processes can run in their sandbox on this system. The sandbox runs
// each web process under bubblewrap, which needs a user namespace unless it runs as root or is
// installed setuid, and the engine's D-Bus proxy. Where it cannot start, the engine's web process
// never comes up and the window stays blank: the shell then runs without it, and says why. The
// backend reads the system into `SandboxHost`; the decision is here, free of any platform call.

#include <optional>
#include <string>

namespace tarn {

// What the system offers the sandbox, as read at start-up. A sysctl that is absent (the kernel
// has no such knob) is empty.
struct SandboxHost {
  bool root = false;  // effective user 0: user namespaces without the limits below
  std::string bwrap_path;
  bool bwrap_found = false;   // present and executable
  bool bwrap_setuid = false;  // installed setuid root: it needs no user namespace of its own
  std::string dbus_proxy_path;
  bool dbus_proxy_found = false;
  std::optional<long> unprivileged_userns_clone;  // kernel.unprivileged_userns_clone (Debian)
  std::optional<long> max_user_namespaces;        // user.max_user_namespaces
  // kernel.apparmor_restrict_unprivileged_userns (Ubuntu 23.10 on).
  std::optional<long> apparmor_restrict_userns;
  // The process's AppArmor confinement as the kernel names it: "unconfined", or a profile's name
  // and mode ("tarn-desktop (unconfined)"); empty when it could not be read.
  std::string apparmor_label;
};

struct SandboxDecision {
  bool enabled = false;
  // Why the sandbox is off and what an administrator can do about it; empty when it is on.
  std::string warning;
};

SandboxDecision decide_sandbox(const SandboxHost& host);

// The Wayland socket a sandboxed web process must be given beside what the engine mounts. The
// engine mounts $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, the usual form ("wayland-0"); a display named
// by an absolute path (which libwayland accepts) would not be reached and the web process could
// not start. Empty when there is nothing to add.
std::string wayland_socket_to_add(const std::string& wayland_display);

}  // namespace tarn
