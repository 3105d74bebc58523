// When the web processes' sandbox can start, and what the shell says when it cannot.

#include "framework/web_sandbox.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarn {
namespace {

// Debian 12 as installed: both helpers, user namespaces for everyone, no AppArmor restriction.
SandboxHost debian_desktop() {
  // Each case below starts from this host and changes only what it is about. Root, the setuid flag
  // and the two AppArmor fields stay at their defaults, so a case that depends on one sets it
  // itself.
  SandboxHost host;
  host.bwrap_path = "/usr/bin/bwrap";
  host.bwrap_found = true;
  host.dbus_proxy_path = "/usr/bin/xdg-dbus-proxy";
  host.dbus_proxy_found = true;
  host.unprivileged_userns_clone = 1;
  host.max_user_namespaces = 63457;
  return host;
}

TEST(WebSandbox, DecisionTable) {
  struct Case {
    const char* name;
    // Edits a freshly built Debian host in place; what it leaves alone keeps the stock value.
    std::function<void(SandboxHost&)> change;
    bool enabled;
    // Words the warning must hold: why, and what an administrator can do.
    std::vector<std::string> warning_names;
  };
  const std::vector<Case> cases = {
      {"stock system", [](SandboxHost&) {}, true, {}},
      {"kernel without Debian's knob",
       [](SandboxHost& h) { h.unprivileged_userns_clone.reset(); },
       true,
       {}},
      {"no sysctl readable at all",
       [](SandboxHost& h) {
         // An unreadable value is unset, which is not the same as 0: here nothing stands in the
         // way, while a 0 in either field turns the sandbox off for an ordinary user with a plain
         // bwrap.
         h.unprivileged_userns_clone.reset();
         h.max_user_namespaces.reset();
       },
       true,
       {}},
      {"bwrap missing",
       [](SandboxHost& h) { h.bwrap_found = false; },
       false,
       {"/usr/bin/bwrap", "is missing", "bubblewrap"}},
      {"bwrap missing as root",
       [](SandboxHost& h) {
         h.bwrap_found = false;
         // Being root lifts the limits on user namespaces in the later cases, but it cannot stand
         // in for a helper that is not installed.
         h.root = true;
       },
       false,
       {"/usr/bin/bwrap", "bubblewrap"}},
      {"dbus proxy missing",
       [](SandboxHost& h) { h.dbus_proxy_found = false; },
       false,
       {"/usr/bin/xdg-dbus-proxy", "is missing", "package xdg-dbus-proxy"}},
      {"both missing: bwrap named first",
       [](SandboxHost& h) {
         h.bwrap_found = false;
         h.dbus_proxy_found = false;
       },
       false,
       {"/usr/bin/bwrap"}},
      {"unprivileged clone off",
       [](SandboxHost& h) { h.unprivileged_userns_clone = 0; },
       false,
       {"kernel.unprivileged_userns_clone is 0", "sysctl -w kernel.unprivileged_userns_clone=1"}},
      {"unprivileged clone off, root",
       [](SandboxHost& h) {
         h.unprivileged_userns_clone = 0;
         h.root = true;
       },
       true,
       {}},
      {"unprivileged clone off, setuid bwrap",
       [](SandboxHost& h) {
         h.unprivileged_userns_clone = 0;
         // A setuid bwrap creates its namespaces with root's rights, so the limit on unprivileged
         // users does not reach it.
         h.bwrap_setuid = true;
       },
       true,
       {}},
      {"no user namespaces",
       [](SandboxHost& h) { h.max_user_namespaces = 0; },
       false,
       {"user.max_user_namespaces is 0", "sysctl -w user.max_user_namespaces="}},
      {"no user namespaces, root",
       [](SandboxHost& h) {
         h.max_user_namespaces = 0;
         h.root = true;
       },
       true,
       {}},
      {"apparmor restriction, unconfined",
       [](SandboxHost& h) {
         h.apparmor_restrict_userns = 1;
         // The label of the package's own profile, two cases down, also contains the word
         // "unconfined" and must be accepted. A mere search for that word would refuse both.
         h.apparmor_label = "unconfined";
       },
       false,
       {"kernel.apparmor_restrict_unprivileged_userns is 1", "apparmor_parser -r",
        "/etc/apparmor.d/tarn-desktop"}},
      {"apparmor restriction, label unreadable",
       [](SandboxHost& h) { h.apparmor_restrict_userns = 1; },
       false,
       {"kernel.apparmor_restrict_unprivileged_userns is 1"}},
      {"apparmor restriction, the package's profile",
       [](SandboxHost& h) {
         h.apparmor_restrict_userns = 1;
         h.apparmor_label = "tarn-desktop (unconfined)";
       },
       true,
       {}},
      {"apparmor restriction, root",
       [](SandboxHost& h) {
         h.apparmor_restrict_userns = 1;
         h.apparmor_label = "unconfined";
         h.root = true;
       },
       true,
       {}},
      {"apparmor restriction off, unconfined",
       [](SandboxHost& h) {
         // With the restriction at 0 the label no longer matters: the same "unconfined" is refused
         // above, where the value is 1.
         h.apparmor_restrict_userns = 0;
         h.apparmor_label = "unconfined";
       },
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxHost host = debian_desktop();
    c.change(host);
    const SandboxDecision decision = decide_sandbox(host);
    EXPECT_EQ(decision.enabled, c.enabled);
    if (c.enabled) {
      // An enabled sandbox must come with no warning at all, so the wording checks below are
      // skipped.
      EXPECT_EQ(decision.warning, "");
      continue;
    }
    // A backward search from position 0 can match only at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(decision.warning.rfind("the web content runs without its sandbox: ", 0), 0u)
        << decision.warning;
    for (const auto& name : c.warning_names) {
      EXPECT_NE(decision.warning.find(name), std::string::npos)
          << "\"" << name << "\" not in: " << decision.warning;
    }
  }
}

}  // namespace
}  // namespace tarn
