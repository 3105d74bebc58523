// The notification service over a stand-in notifier: what reaches the desktop, what the page hears
// back, and what a click does.

#include "services/notification/notification_service.hpp"

#include <gtest/gtest.h>

#include "fake/fake_backend.hpp"

namespace tarn {
namespace {

using testing::build_test_app;
using testing::call_command;

constexpr const char* kHome = "http://127.0.0.1:47310/index.html";

struct Desktop {
  bool server = true;
  std::optional<std::string> refusal;  // the server's error for the next notification
  std::vector<Notification> shown;
  std::function<void()> click;
};

class StandInNotifier : public Notifier {
 public:
  explicit StandInNotifier(std::shared_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}
  void available(std::function<void(bool)> done) override { done(desktop_->server); }
  void show(const Notification& notification, std::function<void(Result<void>)> done) override {
    if (desktop_->refusal) {
      done(Error{*desktop_->refusal});
      return;
    }
    desktop_->shown.push_back(notification);
    done({});
  }
  void on_click(std::function<void()> clicked) override { desktop_->click = std::move(clicked); }

 private:
  std::shared_ptr<Desktop> desktop_;
};

AppBuilder notification_app(std::shared_ptr<Desktop> desktop) {
  AppBuilder builder;
  builder.service(
      std::make_unique<NotificationService>(std::make_unique<StandInNotifier>(desktop)));
  return builder;
}

Result<Json> call(testing::TestApp& app, const std::string& command, Json args = Json::object({})) {
  return call_command(app, "main", kHome, "plugin:notification|" + command, std::move(args));
}

TEST(Notifications, ReachTheDesktopWithTheirTitleBodyAndIcon) {
  auto desktop = std::make_shared<Desktop>();
  auto app = build_test_app(notification_app(desktop));
  struct Case {
    const char* command;
    Json args;
    const char* title;
    const char* body;
    const char* icon;
  } cases[] = {
      {"notify", Json::object({{"options", Json::object({{"title", "Job 42"}, {"body", "Done"}})}}),
       "Job 42", "Done", ""},
      {"show", Json::object({{"options", Json::object({{"title", "Invoice paid"}})}}),
       "Invoice paid", "", ""},
      {"notify", Json::object({{"title", "Flat"}, {"body", "form"}, {"icon", "mail-unread"}}),
       "Flat", "form", "mail-unread"},
      {"notify", Json::object({{"title", "Logo"}, {"icon", "/bin/sh"}}), "Logo", "",
       "file:///bin/sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    desktop->shown.clear();
    auto answer = call(app, c.command, c.args);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer.value(), Json());
    ASSERT_EQ(desktop->shown.size(), 1u);
    EXPECT_EQ(desktop->shown[0].title, c.title);
    EXPECT_EQ(desktop->shown[0].body, c.body);
    EXPECT_EQ(desktop->shown[0].icon, c.icon);
  }
}

TEST(Notifications, RefuseWhatCannotBeShown) {
  auto desktop = std::make_shared<Desktop>();
  auto app = build_test_app(notification_app(desktop));
  struct Case {
    Json args;
    const char* error;
  } cases[] = {
      {Json::object({{"options", Json::object({{"body", "no title"}})}}),
       "invalid args `title` for command `notify`: expected a string"},
      {Json::object({{"title", "x"}, {"body", 3}}),
       "invalid args `body` for command `notify`: expected a string"},
      {Json::object({{"title", "x"}, {"icon", "../../etc/passwd"}}),
       "invalid args `icon` for command `notify`: expected an icon name or the absolute path of a "
       "file"},
      {Json::object({{"title", "x"}, {"icon", "/no/such/icon.png"}}),
       "invalid args `icon` for command `notify`: expected an icon name or the absolute path of a "
       "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = call(app, "notify", c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
  }
  EXPECT_TRUE(desktop->shown.empty());

  desktop->refusal = "no notification server";
  auto answer = call(app, "notify", Json::object({{"title", "x"}}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "no notification server");
}

TEST(Notifications, PermissionIsWhetherTheDesktopHasANotificationServer) {
  auto desktop = std::make_shared<Desktop>();
  auto app = build_test_app(notification_app(desktop));
  for (const bool server : {true, false}) {
    SCOPED_TRACE(server);
    desktop->server = server;
    const Json state(server ? "granted" : "denied");
    EXPECT_EQ(call(app, "is_permission_granted").value(), Json(server));
    EXPECT_EQ(call(app, "permission_state").value(), state);
    EXPECT_EQ(call(app, "request_permission").value(), state);
  }
}

TEST(Notifications, MobileOnlyCommandsSaySo) {
  auto app = build_test_app(notification_app(std::make_shared<Desktop>()));
  for (const char* command : {"batch", "cancel", "check_permissions", "create_channel",
                              "delete_channel", "get_active", "get_pending", "list_channels",
                              "register_action_types", "register_listener", "remove_active"}) {
    SCOPED_TRACE(command);
    auto answer = call(app, command);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message,
              std::string("plugin:notification|") + command + " is not supported on this platform");
  }
}

TEST(Notifications, AClickShowsAndFocusesMain) {
  auto desktop = std::make_shared<Desktop>();
  auto app = build_test_app(notification_app(desktop));
  ASSERT_TRUE(desktop->click);
  ASSERT_FALSE(app.backend->windows["main"].visible);
  app.backend->log.clear();
  desktop->click();
  EXPECT_EQ(app.backend->log, (std::vector<std::string>{"show main", "set_focus main"}));
  EXPECT_TRUE(app.backend->windows["main"].visible);
}

TEST(Notifications, ThePagesWebNotificationsTakeTheSameWay) {
  auto desktop = std::make_shared<Desktop>();
  auto app = build_test_app(notification_app(desktop));
  app.backend->show_page_notification("main", {"Job 42 assigned", "to Kim"});
  ASSERT_EQ(desktop->shown.size(), 1u);
  EXPECT_EQ(desktop->shown[0].title, "Job 42 assigned");
  EXPECT_EQ(desktop->shown[0].body, "to Kim");
  EXPECT_EQ(desktop->shown[0].icon, "");  // the application's own

  // A server that refuses it leaves the page as it was.
  desktop->refusal = "no notification server";
  app.backend->show_page_notification("main", {"Second", ""});
  EXPECT_EQ(desktop->shown.size(), 1u);
}

}  // namespace
}  // namespace tarn
