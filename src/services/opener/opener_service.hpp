#pragma once
// The opener service: opens URLs with the user's default applications, only inside the scope the
// caller's grants carry (never through a shell), and reveals files in the file manager.

#include <functional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarn {

// Shows items (file URIs) selected in the file manager; answers on the main thread.
using ShowItems = std::function<void(const std::vector<std::string>& uris,
                                     std::function<void(Result<void>)> done)>;

// org.freedesktop.FileManager1.ShowItems on the session bus.
void file_manager_show_items(const std::vector<std::string>& uris,
                             std::function<void(Result<void>)> done);

// The opener's rule: `url` goes to its default application only when `scope` lets it through (as
// url_in_scope judges it). The shell's "open" follows the same rule.
Result<void> open_url_in_scope(const AppHandle& app, const Scope& scope, const std::string& url);

class OpenerService : public Service {
 public:
  explicit OpenerService(ShowItems show_items = file_manager_show_items)
      : show_items_(std::move(show_items)) {}
  std::string_view name() const override { return "opener"; }
  // "open_url" {url}: the default application for it, inside the call's scope.
  // "reveal_item_in_dir" {path} or {paths}: the items shown in the file manager, or else their
  // folder opened.
  void add_commands(CommandTable& commands) override;

 private:
  ShowItems show_items_;
};

}  // namespace tarn
