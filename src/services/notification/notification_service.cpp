#include "services/notification/notification_service.hpp"

#include <gio/gio.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "framework/log.hpp"

namespace tarn {
namespace {

// Commands that exist for mobile platforms only.
constexpr std::string_view kMobileOnly[] = {"batch",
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

// `text` cut to at most `max_chars` characters, the last of them an ellipsis when it was cut.
// Counts code points; the page's text is valid UTF-8 (the bridge refuses anything else), so a
// cut never splits a character's bytes.
std::string bounded(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t last_kept = 0;  // where the character that the ellipsis replaces begins
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;  // continuation byte
    if (chars == max_chars - 1) last_kept = i;
    if (++chars > max_chars) return std::string(text.substr(0, last_kept)) + "\u2026";
  }
  return std::string(text);
}

// The page's text as the desktop can take it. The bus carries strings without NUL, so a NUL would
// end the text there; it shows as U+FFFD, as a browser shows one in a page, and what follows it
// stays. One character for another: the bound in characters is unchanged.
std::string shown_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      out += "\uFFFD";
    } else {
      out.push_back(c);
    }
  }
  return bounded(out, max_chars);
}

// A themed icon name ("dialog-information"): letters, digits, dots, dashes and underscores, so
// never a path or a URI that a server would read from disk.
bool is_icon_name(const std::string& icon) {
  return !icon.empty() &&
         icon.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
             "0123456789._-") == std::string::npos &&
         icon.front() != '.' && icon.front() != '-';
}

// The page's `icon`: an icon name, or the resource id of an image it made; "" is none.
Result<void> take_icon(const AppHandle& app, const Json& icon, std::string_view command,
                       Notification& notification) {
  if (icon.is_string() && (icon.as_string().empty() || is_icon_name(icon.as_string()))) {
    notification.icon = icon.as_string();
    return {};
  }
  // Resource ids are whole numbers, which may arrive written as doubles.
  std::optional<std::uint64_t> rid = icon.as_uint64();
  if (!rid && icon.is_number() && icon.as_number() >= 0 && icon.as_number() <= 0x1p53 &&
      icon.as_number() == std::floor(icon.as_number()))
    rid = static_cast<std::uint64_t>(icon.as_number());
  if (!rid) return invalid_argument("icon", command, "an icon name or an image resource");
  // The size first: a page's image may be a photograph of hundreds of megabytes.
  const auto size = app.page_image_size(*rid);
  if (!size) return Error{"image resource not found"};
  if (size->width > static_cast<int>(kMaxNotificationImageSide) ||
      size->height > static_cast<int>(kMaxNotificationImageSide))
    return Error{"an icon is at most " + std::to_string(kMaxNotificationImageSide) +
                 " pixels wide and high"};
  auto image = app.page_image(*rid);
  if (!image) return Error{"image resource not found"};
  notification.image = std::move(*image);
  return {};
}

// {options: {title, body, icon}}, or the same members directly.
Result<Notification> notification_of(const AppHandle& app, const PageCall& call) {
  const Json* options = call.args.find("options");
  const Arguments args(options && options->is_object() ? *options : call.args,
                       command_name(call.command));
  Notification notification;
  auto title = args.string("title");
  if (!title) return title.error();
  notification.title = shown_text(title.value(), kMaxNotificationTitle);
  auto body = args.optional_string("body");
  if (!body) return body.error();
  notification.body = shown_text(body.value(), kMaxNotificationBody);
  if (const Json* icon = args.find("icon"); icon && !icon->is_null()) {
    if (auto taken = take_icon(app, *icon, args.command(), notification); !taken)
      return taken.error();
  }
  return notification;
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

void warn_unless(const Result<void>& done, const std::string& what) {
  if (!done && log_enabled(Level::warn))
    log(Level::warn, "notification", what + ": " + done.error().message);
}

// What a saved download's notification does when the user chooses one of its actions: the file
// goes to its default application through the desktop (GIO), or is shown selected in the file
// manager, and without one that shows items, its folder is opened. Main thread.
void carry_out_download_action(const AppHandle& app, const ShowItems& show_items,
                               const std::string& path, const std::string& key) {
  if (key == kOpenDownloadAction) {
    warn_unless(app.open_external(file_uri(path)), "cannot open the downloaded file");
  } else if (key == kShowDownloadAction) {
    const std::string folder = file_uri(std::filesystem::path(path).parent_path().string());
    show_items({file_uri(path)}, [app, folder](Result<void> shown) {
      warn_unless(shown ? shown : app.open_external(folder), "cannot show the downloaded file");
    });
  }
}

}  // namespace

Notification download_notification(const DownloadOutcome& outcome) {
  std::string name = std::filesystem::path(outcome.path).filename().string();
  if (name.empty()) name = outcome.path;
  Notification notification;
  notification.actions.emplace();
  switch (outcome.kind) {
    case DownloadOutcome::Kind::finished:
      notification.title = "Download complete";
      notification.actions = {{kOpenDownloadAction, "Open"},
                              {kShowDownloadAction, "Show in Folder"}};
      break;
    case DownloadOutcome::Kind::failed:
      notification.title = "Download failed";
      break;
    case DownloadOutcome::Kind::cancelled:
      notification.title = "Download cancelled";
      break;
  }
  notification.body = bounded(name, kMaxNotificationBody);
  if (outcome.kind == DownloadOutcome::Kind::failed && !outcome.reason.empty())
    notification.body = bounded(name + "\n" + outcome.reason, kMaxNotificationBody);
  return notification;
}

Result<void> NotificationService::start(const AppHandle& app) {
  if (!notifier_) {
    const auto& config = app.config();
    // The desktop entry and the icon are both named after the identifier.
    notifier_ = desktop_notifier(config.product_name, config.identifier, config.identifier);
  }
  notifier_->on_click([app] {
    if (auto main = app.get_window("main")) (void)main->show_and_focus();
  });
  // Notifications the page makes through the web's own API take the same way to the desktop.
  app.on_page_notification(
      [this](const AppHandle&, const std::string&, const PageNotification& shown) {
        Notification notification;
        notification.title = shown.title;
        notification.body = shown.body;
        notifier_->show(notification, [](Result<void> done) {
          if (!done && log_enabled(Level::warn))
            log(Level::warn, "notification",
                "cannot show a page's notification: " + done.error().message);
        });
      });
  // Downloads end in the backend's windows; the user hears of each here, and its actions come
  // back through the notifier.
  app.on_download_ended([this](const AppHandle& app, const DownloadOutcome& outcome) {
    Notification notification = download_notification(outcome);
    if (outcome.kind == DownloadOutcome::Kind::finished) {
      notification.chosen = [app, show = show_items_, path = outcome.path](const std::string& key) {
        if (app.alive()) carry_out_download_action(app, show, path, key);
      };
    }
    notifier_->show(notification,
                    [](Result<void> done) { warn_unless(done, "cannot announce a download"); });
  });
  return {};
}

void NotificationService::add_commands(CommandTable& commands) {
  const auto show = [this](const AppHandle& app, PageCall& call) {
    auto notification = notification_of(app, call);
    if (!notification) {
      call.responder.reject(notification.error().message);
      return;
    }
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    notifier_->show(notification.value(),
                    [responder](Result<void> shown) { responder->answer_done(shown); });
  };
  commands.add_async("plugin:notification|notify", show);
  commands.add_async("plugin:notification|show", show);

  // Nothing to ask the user: the desktop shows every application's notifications.
  const auto permission = [this](bool as_bool) {
    return [this, as_bool](const AppHandle&, PageCall& call) {
      auto responder = std::make_shared<Responder>(std::move(call.responder));
      notifier_->available([as_bool, responder](bool granted) {
        responder->resolve(as_bool ? Json(granted) : Json(granted ? "granted" : "denied"));
      });
    };
  };
  commands.add_async("plugin:notification|is_permission_granted", permission(true));
  commands.add_async("plugin:notification|permission_state", permission(false));
  commands.add_async("plugin:notification|request_permission", permission(false));

  for (const auto name : kMobileOnly) {
    commands.add("plugin:notification|" + std::string(name),
                 [](const AppHandle&, const PageCall& call) -> Result<Json> {
                   return Error{call.command + " is not supported on this platform"};
                 });
  }
}

}  // namespace tarn
