#pragma once
// The tray icons: the application's own and the ones pages build, each a StatusNotifierItem on
// the session bus with its menu exported as com.canonical.dbusmenu (gtk_tray.cpp). The backend
// owns one Tray; it reaches the backend only through TrayHost. Main thread.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/backend.hpp"

namespace tarn::gtk {

// What the tray reports to and does through its owner.
struct TrayHost {
  // The framework's side of the backend; null until the loop runs.
  std::function<BackendHost*()> host;
  // A standard item chosen in a tray menu, which belongs to no window.
  std::function<void(StandardItemKind)> perform;
};

class Tray {
 public:
  explicit Tray(TrayHost owner);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Shows the application's item on `bus` (the application's own connection; null: there is no
  // session bus), or gives the item that is shown its new settings.
  Result<void> set(const TraySettings& tray, GDBusConnection* bus);
  // Shows, updates or (nullopt) removes page item `rid` of the window `label`. A page's item
  // needs a connection of its own, which it opens when there is a session bus (`bus`).
  Result<void> set_page(std::uint64_t rid, const std::string& label,
                        const std::optional<PageTraySettings>& tray, GDBusConnection* bus);

 private:
  struct StatusItem;
  struct StatusItemDelete {
    void operator()(StatusItem* item) const;
  };
  using Item = std::unique_ptr<StatusItem, StatusItemDelete>;

  // Exports the item and its menu, takes its bus name and looks out for a watcher.
  Result<void> publish(StatusItem& item);

  TrayHost owner_;
  std::map<std::uint64_t, Item> page_items_;
  int next_page_item_ = 2;  // the application's own item is the first
  Item status_item_;
};

}  // namespace tarn::gtk
