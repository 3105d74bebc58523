#pragma once
// The notification service: desktop notifications for the page, through the desktop's
// notification server (org.freedesktop.Notifications). Clicking one brings the main window
// forward. A page's text reaches the desktop as text: bounded in length, and escaped for servers
// that read the body as markup; its icon is a themed icon name or an image the page made, never a
// file of the machine. The permission commands answer whether a notification server is there; the
// commands of mobile platforms (channels, batches, pending and active lists, action types,
// listeners) are refused as unsupported. The end of every download the user saved is announced
// here too, with the file's name; a saved file's notification opens it or shows it in its folder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "services/opener/opener_service.hpp"

namespace tarn {

// The longest title and body a notification carries, in characters (code points): a page's
// longer text is cut there, the last character being an ellipsis.
inline constexpr std::size_t kMaxNotificationTitle = 256;
inline constexpr std::size_t kMaxNotificationBody = 4096;
// The widest and highest image a page may give as a notification's icon.
inline constexpr std::uint32_t kMaxNotificationImageSide = 256;

// A choice a notification offers: `key` is what the server reports back, `label` what the user
// reads.
struct NotificationAction {
  std::string key;
  std::string label;
  bool operator==(const NotificationAction&) const = default;
};

struct Notification {
  std::string title;          // plain text
  std::string body;           // plain text; the notifier escapes it for servers that read markup
  std::string icon;           // a themed icon name ("mail-unread"); "": the application's icon
  std::optional<Image> image;  // an image of the page, shown in place of the icon
  // None: a page's notification, whose click brings the main window forward. Set: the shell's own
  // (a download's end), which offers exactly these actions (maybe none) and no click; the one
  // the user chooses goes to `chosen` by its key.
  std::optional<std::vector<NotificationAction>> actions;
  std::function<void(const std::string& key)> chosen;
};

// The keys of a saved download's actions.
inline constexpr const char* kOpenDownloadAction = "open";
inline constexpr const char* kShowDownloadAction = "show-in-folder";

// How the end of a download is announced: what happened as the title, the file's name (and for a
// failure, why) as the body; a saved file offers "Open" and "Show in Folder", a failed or
// cancelled download nothing.
Notification download_notification(const DownloadOutcome& outcome);

// Where notifications go. Main thread; every answer comes once, on the main thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Whether a notification server runs, or would be started, on the session bus.
  virtual void available(std::function<void(bool)> done) = 0;
  // Shows `notification`; its title and body are plain text, already bounded.
  virtual void show(const Notification& notification, std::function<void(Result<void>)> done) = 0;
  // Called when the user clicks a page's notification that this notifier showed. The shell's own
  // notifications report their actions to their own `chosen` instead.
  virtual void on_click(std::function<void()> clicked) = 0;
};

// The desktop's notification server on the session bus. Notifications carry the application's
// name, icon (`default_icon`) and desktop entry, so that the server groups them under it. The
// server's capabilities are asked once and kept until another server takes its name; a body goes
// escaped to a server that reads markup, and to one whose capabilities could not be learnt.
std::unique_ptr<Notifier> desktop_notifier(std::string app_name, std::string desktop_entry,
                                           std::string default_icon);

class NotificationService : public Service {
 public:
  // `notifier`: none, the desktop's (made at start, from the application's identity).
  // `show_items`: how a downloaded file is shown in its folder.
  explicit NotificationService(std::unique_ptr<Notifier> notifier = nullptr,
                               ShowItems show_items = file_manager_show_items)
      : notifier_(std::move(notifier)), show_items_(std::move(show_items)) {}
  std::string_view name() const override { return "notification"; }
  Result<void> start(const AppHandle& app) override;
  void add_commands(CommandTable& commands) override;

 private:
  std::unique_ptr<Notifier> notifier_;
  ShowItems show_items_;
};

}  // namespace tarn
