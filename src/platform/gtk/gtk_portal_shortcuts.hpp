#pragma once
// System-wide shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts on the
// session bus), where the desktop offers it: Wayland sessions of KDE Plasma 6 and GNOME 48 and
// later, which let no client grab keys. The backend owns one and prefers it to X11 key grabs.
// Main thread only: its bus calls answer and its signals arrive in the default main context.

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/shortcut.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace tarn::gtk {

class PortalShortcuts {
 public:
  // Receives the portal's Activated (pressed) and Deactivated (released) for a bound shortcut.
  using Report = std::function<void(int shortcut_id, ShortcutState state)>;

  explicit PortalShortcuts(Report report);
  ~PortalShortcuts();
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  // Whether the desktop portal on `bus` offers global shortcuts (null: no session bus). Asked
  // once, with one blocking round trip that never starts a portal that is not running; the answer
  // holds for the life of the process.
  bool offered(GDBusConnection* bus);

  // Binds `shortcut` as `shortcut_id` through the portal (only after `offered` said yes). The
  // portal answers later, possibly after asking the user; shortcuts added before it answers are
  // bound together, in one request. A refusal is logged once and later shortcuts are dropped.
  void bind(int shortcut_id, const Shortcut& shortcut);

  // Closes the portal's session and stops listening; nothing is reported afterwards.
  void close();

 private:
  struct Binding {
    int shortcut_id;
    std::string portal_id;  // "shortcut-<id>": the same across launches, so the desktop keeps
                            // what the user assigned
    std::string description;
    std::string trigger;
  };
  enum class Step { none, create_session, bind_shortcuts };

  void create_session();
  void bind_all();
  // Calls `method` of the GlobalShortcuts interface, whose answer is the Response of the request
  // named by `token`: subscribes to that first, so that no answer is missed.
  void request(Step step, const char* method, GVariant* parameters, const std::string& token);
  void watch_request(const std::string& path);
  void forget_request();
  void on_request_handle(GVariant* reply, GError* error);
  void on_response(const char* path, guint32 response, GVariant* results);
  void on_shortcut_signal(const char* signal, GVariant* parameters);
  // The portal refused or failed: one warning saying what, and no more binding.
  void give_up(const std::string& what);
  std::string next_token(const char* kind);
  static const char* method_of(Step step);

  Report report_;
  std::optional<bool> offered_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancellable_;
  std::vector<Binding> bindings_;
  std::size_t bound_ = 0;        // bindings_[0, bound_) were in the last request sent
  Step in_flight_ = Step::none;  // the request waiting for its Response
  std::string request_path_;
  guint response_subscription_ = 0;
  guint shortcut_subscription_ = 0;
  std::string session_;  // the session's object path once created
  bool failed_ = false;
  unsigned tokens_ = 0;    // names requests and sessions apart
  unsigned requests_ = 0;  // counts requests sent: a reply to an earlier one is stale
};

}  // namespace tarn::gtk
