// Notifications through org.freedesktop.Notifications on the session bus. Main thread: every call
// and every answer of the bus runs there.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "framework/markup.hpp"
#include "services/common/session_bus.hpp"
#include "services/notification/notification_service.hpp"

namespace tarn {
namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The action servers invoke when the notification itself is clicked.
constexpr const char* kDefaultAction = "default";

class DesktopNotifier final : public Notifier {
 public:
  DesktopNotifier(std::string app_name, std::string desktop_entry, std::string default_icon)
      : app_name_(std::move(app_name)),
        desktop_entry_(std::move(desktop_entry)),
        default_icon_(std::move(default_icon)) {}

  void available(std::function<void(bool)> done) override {
    const BusCall has_owner{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner"};
    call_session_bus(has_owner, g_variant_new("(s)", kServer),
                     [done = std::move(done)](Result<VariantPtr> reply) mutable {
                       if (!reply) {
                         done(false);
                         return;
                       }
                       gboolean owned = FALSE;
                       g_variant_get(reply.value().get(), "(b)", &owned);
                       if (owned) {
                         done(true);
                         return;
                       }
                       // Not running yet, but the bus would start it for the first notification.
                       activatable(std::move(done));
                     });
  }

  void show(const Notification& notification, std::function<void(Result<void>)> done) override {
    subscribe();
    // A server that reads markup shows the body as written, never a link, image or formatting.
    with_markup([this, notification, done = std::move(done)](bool markup) mutable {
      notify(notification, markup ? markup_escaped(notification.body) : notification.body,
             std::move(done));
    });
  }

  void on_click(std::function<void()> clicked) override { clicked_ = std::move(clicked); }

 private:
  static void activatable(std::function<void(bool)> done) {
    const BusCall list{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "ListActivatableNames"};
    call_session_bus(list, nullptr, [done = std::move(done)](Result<VariantPtr> reply) {
      bool found = false;
      if (reply) {
        GVariantIter* names = nullptr;
        g_variant_get(reply.value().get(), "(as)", &names);
        const gchar* name = nullptr;
        while (g_variant_iter_next(names, "&s", &name)) found = found || g_str_equal(name, kServer);
        g_variant_iter_free(names);
      }
      done(found);
    });
  }

  void notify(const Notification& notification, const std::string& body,
              std::function<void(Result<void>)> done) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (notification.actions) {
      for (const auto& action : *notification.actions) {
        g_variant_builder_add(&actions, "s", action.key.c_str());
        g_variant_builder_add(&actions, "s", action.label.c_str());
      }
    } else {
      g_variant_builder_add(&actions, "s", kDefaultAction);
      g_variant_builder_add(&actions, "s", "Open");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(desktop_entry_.c_str()));
    if (notification.image) add_image(&hints, *notification.image);
    const std::string& icon = notification.icon.empty() ? default_icon_ : notification.icon;
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, icon.c_str(),
                      notification.title.c_str(), body.c_str(), &actions, &hints, -1);
    // The shell's own notifications answer their actions to their own handler; a page's click
    // goes to clicked_.
    std::function<void(const std::string&)> chosen;
    if (notification.actions) chosen = notification.chosen;
    const bool clickable = !notification.actions;
    call_session_bus({kServer, kPath, kServer, "Notify"}, parameters,
                     [this, clickable, chosen = std::move(chosen),
                      done = std::move(done)](Result<VariantPtr> reply) mutable {
                       if (!reply) {
                         done(Error{"the notification was not shown: " + reply.error().message});
                         return;
                       }
                       guint32 id = 0;
                       g_variant_get(reply.value().get(), "(u)", &id);
                       if (clickable) shown_.insert(id);
                       if (chosen) chosen_[id] = std::move(chosen);
                       done({});
                     });
  }

  // The page's image as the notification's image: the "image-data" hint, 8-bit RGBA rows with
  // no padding.
  static void add_image(GVariantBuilder* hints, const Image& image) {
    if (pixel_count(image) == 0) return;
    const std::size_t row = static_cast<std::size_t>(image.size.width) * 4;
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.rgba.data(),
                                                 image.rgba.size(), sizeof(std::uint8_t));
    g_variant_builder_add(hints, "{sv}", "image-data",
                          g_variant_new("(iiibii@ay)", static_cast<gint>(image.size.width),
                                        static_cast<gint>(image.size.height),
                                        static_cast<gint>(row), TRUE, 8, 4, pixels));
  }

  // Whether the server reads a body as markup. Its capabilities are asked once and kept until
  // another process takes the server's name; notifications shown meanwhile wait for the one
  // answer. When no answer says, the body is taken as markup: escaped text shows its entities on
  // a plain server, unescaped text could show a page's link or image on a markup one.
  void with_markup(std::function<void(bool)> done) {
    if (markup_) {
      done(*markup_);
      return;
    }
    waiting_for_capabilities_.push_back(std::move(done));
    if (waiting_for_capabilities_.size() > 1) return;  // asked already
    const std::uint64_t asked_of = owner_changes_;
    call_session_bus(
        {kServer, kPath, kServer, "GetCapabilities"}, nullptr,
        [this, asked_of](Result<VariantPtr> reply) {
          std::optional<bool> markup;
          if (reply && g_variant_is_of_type(reply.value().get(), G_VARIANT_TYPE("(as)"))) {
            markup = false;
            GVariantIter* capabilities = nullptr;
            g_variant_get(reply.value().get(), "(as)", &capabilities);
            const gchar* capability = nullptr;
            while (g_variant_iter_next(capabilities, "&s", &capability))
              markup = *markup || g_str_equal(capability, "body-markup");
            g_variant_iter_free(capabilities);
          }
          // An answer from a server that has since given up its name is used, not kept.
          if (markup && asked_of == owner_changes_) markup_ = markup;
          auto waiting = std::move(waiting_for_capabilities_);
          waiting_for_capabilities_.clear();
          for (auto& done : waiting) done(markup.value_or(true));
        });
  }

  // Clicks and closes of the server's notifications; only those shown here count. Signals are
  // taken from the server's name only, so no other client on the bus can fake a click.
  void subscribe() {
    if (subscribed_) return;
    subscribed_ = true;
    with_session_bus([this](GDBusConnection* bus, const std::string&) {
      if (!bus) {
        subscribed_ = false;
        return;
      }
      g_dbus_connection_signal_subscribe(bus, kServer, kServer, "ActionInvoked", kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &DesktopNotifier::on_action,
                                         this, nullptr);
      g_dbus_connection_signal_subscribe(bus, kServer, kServer, "NotificationClosed", kPath,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         &DesktopNotifier::on_closed, this, nullptr);
      // Another server may read markup where this one did not.
      g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                         "NameOwnerChanged", "/org/freedesktop/DBus", kServer,
                                         G_DBUS_SIGNAL_FLAGS_NONE,
                                         &DesktopNotifier::on_owner_changed, this, nullptr);
    });
  }

  static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifier*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (auto own = self->chosen_.find(id); own != self->chosen_.end()) {
      // Copied: the handler may show another notification, which changes the map.
      auto chosen = own->second;
      if (!g_str_equal(action, kDefaultAction)) chosen(action);
      return;
    }
    if (!self->shown_.count(id) || !g_str_equal(action, kDefaultAction)) return;
    if (self->clicked_) self->clicked_();
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifier*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    self->shown_.erase(id);
    self->chosen_.erase(id);
  }

  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant*, gpointer data) {
    auto* self = static_cast<DesktopNotifier*>(data);
    self->markup_.reset();
    ++self->owner_changes_;
  }

  const std::string app_name_, desktop_entry_, default_icon_;
  std::set<guint32> shown_;  // pages' notifications of this process the server still shows
  // The shell's own notifications the server still shows, with what hears their actions.
  std::map<guint32, std::function<void(const std::string&)>> chosen_;
  std::function<void()> clicked_;
  bool subscribed_ = false;
  std::optional<bool> markup_;  // what the server's capabilities say, once known
  std::uint64_t owner_changes_ = 0;
  std::vector<std::function<void(bool)>> waiting_for_capabilities_;
};

}  // namespace

std::unique_ptr<Notifier> desktop_notifier(std::string app_name, std::string desktop_entry,
                                           std::string default_icon) {
  return std::make_unique<DesktopNotifier>(std::move(app_name), std::move(desktop_entry),
                                           std::move(default_icon));
}

}  // namespace tarn
