#pragma once
// The GTK 3 / WebKitGTK backend. It keeps what the windows share (GtkShared: the application, the
// web context, the windows by label), the loop and its posted tasks (GtkLoop), the dialogs
// (GtkDialogs), the system-wide shortcuts and the tray icons; each window is a GtkWebWindow
// (gtk_web_window.hpp), and a call of the seam about one window is forwarded to it
// (gtk_backend.cpp). The application and its launches are in gtk_app.cpp.
// All of it runs on the main thread unless a function says otherwise.

#include <string>
#include <vector>

#include "framework/backend.hpp"
#include "platform/gtk/gtk_dialogs.hpp"
#include "platform/gtk/gtk_loop.hpp"
#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_shortcuts.hpp"
#include "platform/gtk/gtk_tray.hpp"

namespace tarn::gtk {

class GtkBackend final : public Backend, private GtkLoop, private GtkDialogs {
 public:
  GtkBackend();
  ~GtkBackend() override;

  // ---- gtk_app.cpp: the application, its launches and its loop ----
  Result<void> init(const AppConfig& config) override;
  LaunchRole launch_role() const override { return launch_.role; }
  int forward_launch() override;
  void run(BackendHost& host) override;
  void quit() override;
  Result<Image> decode_image(const std::vector<std::uint8_t>& bytes,
                             const ImageSizeCheck& admit) override;
  std::string user_folder(UserFolder folder) override;
  Result<void> open_external(const std::string& url) override;

  // ---- gtk_backend.cpp: the windows, each call forwarded to its window ----
  Result<void> create_window(const WindowSpec& settings, const std::string& url,
                             const Image& icon) override;
  Result<void> window_op(const std::string& label, WindowOp op) override;
  Result<bool> window_query(const std::string& label, WindowQuery query) override;
  Result<WindowProperties> window_properties(const std::string& label) override;
  std::vector<Monitor> monitors() override;
  bool positions_windows() const override;
  Result<Point> cursor_position() override;
  Result<void> toggle_devtools(const std::string& label) override;
  Result<WindowPlacement> window_placement(const std::string& label) override;
  Result<void> change_placement(const std::string& label, const PlacementChange& change) override;
  void evaluate_script(const std::string& label, std::string script) override;
  void ask_page_to_leave(const std::string& label, std::function<void(bool)> answer) override;
  void deliver_event(const std::string& label, std::string_view event,
                     const Json& payload) override;

  Result<void> install_app_menu(const std::vector<MenuNode>& menu) override;
  Result<void> set_menu_item_enabled(const std::string& item_id, bool enabled) override;
  Result<void> popup_page_menu(const std::string& label, const std::vector<MenuNode>& menu,
                               std::optional<Point> at) override;
  Result<void> set_page_menu_bar(const std::string& label,
                                 const std::optional<PageMenuBar>& bar) override;

  Result<void> load_page(const std::string& label, const std::string& url) override;
  Result<void> show_offline_page(const std::string& label, const OfflinePage& page) override;
  Result<void> end_web_process(const std::string& label) override;
  bool ping_page(const std::string& label, std::function<void()> answered) override;

  // ---- gtk_backend.cpp: shortcuts and tray icons, forwarded to their owners ----
  Result<void> register_shortcut(int shortcut_id, const Shortcut& shortcut) override;
  Result<void> set_tray(const TraySettings& tray) override;
  Result<void> set_page_tray(std::uint64_t rid, const std::string& label,
                             const std::optional<PageTraySettings>& tray) override;

 private:
  // This launch: who it is among the application's launches, and how far it got.
  struct Launch {
    LaunchRole role = LaunchRole::standalone;
    std::vector<std::string> arguments;  // this launch's, program path first
    bool service = false;                // started by the desktop through D-Bus activation
    bool started = false;
    std::string sandbox_warning;  // why the web processes run without their sandbox, if they do
  };

  // The first thing the application is asked to do starts it: windows, then setup.
  void start_once(const std::vector<std::string>& opened_urls);

  Launch launch_;
  GtkShared shared_{*this, *this};
  GtkShortcuts shortcuts_{shared_};
  // The tray icons, the pages' and the application's; declared last so that they leave the bus
  // before the application goes.
  Tray tray_{TrayHost{[this] { return shared_.host; },
                      [this](StandardItemKind kind) { shared_.perform_for_application(kind); }}};
};

}  // namespace tarn::gtk
