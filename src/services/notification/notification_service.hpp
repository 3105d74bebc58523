#pragma once
// The notification service: desktop notifications for the page, through the desktop's
// notification server (org.freedesktop.Notifications). Clicking one brings the main window
// forward. The permission commands answer whether a notification server is there; the commands
// of mobile platforms (channels, batches, pending and active lists, action types, listeners) are
// refused as unsupported.

#include <functional>
#include <memory>
#include <string>

#include "framework/app.hpp"

namespace tarn {

struct Notification {
  std::string title;
  std::string body;
  std::string icon;  // an icon name or a file URI; "": the application's icon
};

// Where notifications go. Main thread; every answer comes once, on the main thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Whether a notification server runs, or would be started, on the session bus.
  virtual void available(std::function<void(bool)> done) = 0;
  virtual void show(const Notification& notification, std::function<void(Result<void>)> done) = 0;
  // Called when the user clicks a notification that this notifier showed.
  virtual void on_click(std::function<void()> clicked) = 0;
};

// The desktop's notification server on the session bus. Notifications carry the application's
// name, icon (`default_icon`) and desktop entry, so that the server groups them under it.
std::unique_ptr<Notifier> desktop_notifier(std::string app_name, std::string desktop_entry,
                                           std::string default_icon);

class NotificationService : public Service {
 public:
  // `notifier`: none, the desktop's (made at start, from the application's identity).
  explicit NotificationService(std::unique_ptr<Notifier> notifier = nullptr)
      : notifier_(std::move(notifier)) {}
  std::string_view name() const override { return "notification"; }
  Result<void> start(const AppHandle& app, const Json& settings) override;
  bool handle(const AppHandle& app, const std::string& command, PageCall& call) override;

 private:
  std::unique_ptr<Notifier> notifier_;
};

}  // namespace tarn
