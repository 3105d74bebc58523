#include "services/notification/notification_service.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <set>

#include "framework/log.hpp"

namespace tarn {
namespace {

// Commands that exist for mobile platforms only.
const std::set<std::string, std::less<>> kMobileOnly = {"batch",
                                                        "cancel",
                                                        "check_permissions",
                                                        "create_channel",
                                                        "delete_channel",
                                                        "get_active",
                                                        "get_pending",
                                                        "list_channels",
                                                        "register_action_types",
                                                        "register_listener",
                                                        "remove_active"};

std::string invalid(std::string_view key, std::string_view command, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: expected " + std::string(expected);
}

// A themed icon name ("dialog-information"), or the absolute path of a regular file (given to the
// server as a file URI).
Result<std::string> icon_of(const std::string& icon, std::string_view command) {
  if (icon.empty()) return std::string();
  const bool name = icon.find_first_not_of(
                        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                        "0123456789._-") == std::string::npos &&
                    icon.front() != '.' && icon.front() != '-';
  if (name) return icon;
  struct stat info {};
  if (icon.front() == '/' && ::stat(icon.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    gchar* uri = g_filename_to_uri(icon.c_str(), nullptr, nullptr);
    if (uri) {
      std::string out(uri);
      g_free(uri);
      return out;
    }
  }
  return Error{invalid("icon", command, "an icon name or the absolute path of a file")};
}

// {options: {title, body, icon}}, or the same members directly.
Result<Notification> notification_of(const PageCall& call, std::string_view command) {
  const Json* options = call.args.find("options");
  const Json& fields = options && options->is_object() ? *options : call.args;
  Notification notification;
  const Json* title = fields.find("title");
  if (!title || !title->is_string()) return Error{invalid("title", command, "a string")};
  notification.title = title->as_string();
  for (auto [key, target] :
       {std::pair{"body", &notification.body}, std::pair{"icon", &notification.icon}}) {
    const Json* value = fields.find(key);
    if (!value || value->is_null()) continue;
    if (!value->is_string()) return Error{invalid(key, command, "a string")};
    *target = value->as_string();
  }
  auto icon = icon_of(notification.icon, command);
  if (!icon) return icon.error();
  notification.icon = std::move(icon.value());
  return notification;
}

}  // namespace

Result<void> NotificationService::start(const AppHandle& app, const Json&) {
  if (!notifier_) {
    const auto& config = app.config();
    // The desktop entry and the icon are both named after the identifier.
    notifier_ = desktop_notifier(config.product_name, config.identifier, config.identifier);
  }
  // The service lives in the application: a weak reference keeps it from owning it back.
  notifier_->on_click([weak = std::weak_ptr<AppCore>(app.core())] {
    const auto core = weak.lock();
    if (!core) return;
    if (auto main = AppHandle(core).get_window("main")) {
      (void)main->show();
      (void)main->set_focus();
    }
  });
  // Notifications the page makes through the web's own API take the same way to the desktop.
  app.on_page_notification(
      [this](const AppHandle&, const std::string&, const PageNotification& shown) {
        notifier_->show({shown.title, shown.body, ""}, [](Result<void> done) {
          if (!done && log_enabled(Level::warn))
            log(Level::warn, "notification",
                "cannot show a page's notification: " + done.error().message);
        });
      });
  return {};
}

bool NotificationService::handle(const AppHandle&, const std::string& command, PageCall& call) {
  if (kMobileOnly.count(command)) {
    call.responder.reject(call.command + " is not supported on this platform");
    return true;
  }
  if (command == "notify" || command == "show") {
    auto notification = notification_of(call, command);
    if (!notification) {
      call.responder.reject(notification.error().message);
      return true;
    }
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    notifier_->show(notification.value(), [responder](Result<void> shown) {
      if (shown) {
        responder->resolve(Json());
      } else {
        responder->reject(shown.error().message);
      }
    });
    return true;
  }
  if (command == "is_permission_granted" || command == "permission_state" ||
      command == "request_permission") {
    // Nothing to ask the user: the desktop shows every application's notifications.
    const bool as_bool = command == "is_permission_granted";
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    notifier_->available([as_bool, responder](bool granted) {
      responder->resolve(as_bool ? Json(granted) : Json(granted ? "granted" : "denied"));
    });
    return true;
  }
  return false;
}

}  // namespace tarn
