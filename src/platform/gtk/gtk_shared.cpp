// What the windows share: the windows by label, the page health reports, the network watch, and
// the standard items that act on the whole application.

#include "platform/gtk/gtk_shared.hpp"

#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {

GtkShared::GtkShared(LoopBackend& loop, DialogBackend& dialogs) : loop(loop), dialogs(dialogs) {}

GtkShared::~GtkShared() = default;

GtkWebWindow* GtkShared::find(const std::string& label) {
  const auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second.get();
}

GtkWebWindow* GtkShared::find_by_view(WebKitWebView* view) {
  for (auto& [label, window] : windows) {
    if (window->view() == view) return window.get();
  }
  return nullptr;
}

GtkWebWindow& GtkShared::add(std::unique_ptr<GtkWebWindow> window) {
  GtkWebWindow& added = *window;
  windows.emplace(added.label(), std::move(window));
  return added;
}

// Out of the map first, then gone: nothing finds a window while it is being destroyed.
void GtkShared::drop(const std::string& label) {
  auto owned = std::move(windows[label]);
  windows.erase(label);
  owned.reset();
}

// What the framework asks in return (another load) must not start while the engine is still
// deciding about this one.
void GtkShared::report_page_health(const std::string& label, PageHealth event) {
  post([this, label, event = std::move(event)] {
    if (host && find(label)) host->page_health(label, event);
  });
}

UserWait::UserWait(GtkShared& shared, std::string label)
    : shared_(shared), label_(std::move(label)) {
  shared_.report_page_health(label_, {PageHealth::Kind::awaiting_user});
}

void UserWait::end() {
  if (std::exchange(ended_, true)) return;
  shared_.report_page_health(label_, {PageHealth::Kind::user_answered});
}

// The network only matters once a page could not reach the application, so GIO's monitor (and
// the bus calls it may make) stays out of start-up until then.
void GtkShared::watch_network() {
  if (network_watched_) return;
  network_watched_ = true;
  signals.connect(g_network_monitor_get_default(), "network-changed", this,
                  &GtkShared::on_network_changed);
}

void GtkShared::on_network_changed(GNetworkMonitor*, gboolean available) {
  if (!available) return;
  for (const auto& [label, window] : windows) {
    report_page_health(label, {PageHealth::Kind::online});
  }
}

bool GtkShared::perform_for_application(StandardItemKind kind) {
  if (kind == StandardItemKind::quit) {
    // The pages are asked first; the framework ends the loop once they let go.
    if (host) host->quit_requested();
    return true;
  }
  if (kind == StandardItemKind::hide) {
    for (auto& [label, window] : windows) window->hide();
    return true;
  }
  return false;
}

GDBusConnection* GtkShared::bus() const {
  return application ? g_application_get_dbus_connection(G_APPLICATION(application.get()))
                     : nullptr;
}

}  // namespace tarn::gtk
