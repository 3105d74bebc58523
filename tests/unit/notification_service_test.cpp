// The notification service over a stand-in notifier: what reaches the desktop, what the page hears
// back, and what a click does.

#include "services/notification/notification_service.hpp"

#include <gtest/gtest.h>

#include "fake/fake_backend.hpp"
#include "framework/markup.hpp"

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

// What the file manager was asked to show, and whether it shows items at all.
struct FileManager {
  bool present = true;
  std::vector<std::vector<std::string>> shown;
};

AppBuilder notification_app(std::shared_ptr<Desktop> desktop,
                            std::shared_ptr<FileManager> files = std::make_shared<FileManager>()) {
  AppBuilder builder;
  builder.service(std::make_unique<NotificationService>(
      std::make_unique<StandInNotifier>(desktop),
      [files](const std::vector<std::string>& uris, std::function<void(Result<void>)> done) {
        files->shown.push_back(uris);
        done(files->present ? Result<void>{} : Result<void>{Error{"no file manager"}});
      }));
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
      {"notify", Json::object({{"title", "Plain"}, {"icon", ""}}), "Plain", "", ""},
      // Text goes as it is: escaping is the business of a notifier whose server reads markup.
      {"notify", Json::object({{"title", "<b>A & B</b>"}, {"body", "<i>'x'</i>"}}), "<b>A & B</b>",
       "<i>'x'</i>", ""},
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

// An icon is a themed icon's name or an image the page made; never a file of the machine,
// which a notification server would read and show.
TEST(Notifications, IconsAreNamesOrImagesOfThePageNeverFiles) {
  auto desktop = std::make_shared<Desktop>();
  auto app = build_test_app(notification_app(desktop));
  const std::string not_an_icon =
      "invalid args `icon` for command `notify`: expected an icon name or an image resource";
  const Json refused[] = {"/bin/sh",
                          "/etc/passwd",
                          "/no/such/icon.png",
                          "file:///etc/passwd",
                          "FILE:///etc/passwd",
                          "../../etc/passwd",
                          "icons/../../etc/passwd",
                          "~/.ssh/id_rsa.png",
                          "https://evil.example/icon.png",
                          ".hidden",
                          "-x",
                          "mail unread",
                          1.5,
                          -1,
                          true,
                          Json::object({{"rid", 1}})};
  for (const auto& icon : refused) {
    SCOPED_TRACE(icon.dump());
    auto answer = call(app, "notify", Json::object({{"title", "x"}, {"icon", icon}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, not_an_icon);
  }

  // An image of the page, small enough for an icon, goes with its pixels.
  const Json pixels = Json::array({255, 0, 0, 255, 0, 0, 255, 128});
  auto rid = call_command(app, "main", kHome, "plugin:image|new",
                          Json::object({{"rgba", pixels}, {"width", 2}, {"height", 1}}));
  ASSERT_TRUE(rid) << rid.error().message;
  ASSERT_TRUE(call(app, "notify", Json::object({{"title", "Logo"}, {"icon", rid.value()}})));
  ASSERT_EQ(desktop->shown.size(), 1u);
  EXPECT_EQ(desktop->shown[0].icon, "");
  ASSERT_TRUE(desktop->shown[0].image);
  EXPECT_EQ(desktop->shown[0].image->size.width, 2);
  EXPECT_EQ(desktop->shown[0].image->size.height, 1);
  EXPECT_EQ(desktop->shown[0].image->rgba,
            (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));

  // One that is gone, or too large to be an icon, is refused.
  ASSERT_TRUE(call_command(app, "main", kHome, "plugin:resources|close",
                           Json::object({{"rid", rid.value()}})));
  auto gone = call(app, "notify", Json::object({{"title", "x"}, {"icon", rid.value()}}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "image resource not found");
  Json::Array wide_pixels(257 * 4, Json(0));
  auto wide = call_command(
      app, "main", kHome, "plugin:image|new",
      Json::object({{"rgba", Json(std::move(wide_pixels))}, {"width", 257}, {"height", 1}}));
  ASSERT_TRUE(wide) << wide.error().message;
  auto too_wide = call(app, "notify", Json::object({{"title", "x"}, {"icon", wide.value()}}));
  ASSERT_FALSE(too_wide);
  EXPECT_EQ(too_wide.error().message, "an icon is at most 256 pixels wide and high");
  EXPECT_EQ(desktop->shown.size(), 1u);
}

// Title and body are bounded in characters; a longer text is cut on a character boundary and
// ends in an ellipsis, so that what the desktop gets is still valid UTF-8.
TEST(Notifications, TitleAndBodyAreCutToTheirBoundOnACharacterBoundary) {
  auto desktop = std::make_shared<Desktop>();
  auto app = build_test_app(notification_app(desktop));
  auto repeated = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string ellipsis = "\xe2\x80\xa6";
  struct Case {
    const char* what;
    std::string title, body;
    std::string shown_title, shown_body;
  };
  const std::string e = "\xc3\xa9", clef = "\xf0\x9d\x84\x9e";
  const std::vector<Case> cases = {
      {"both at their bound", repeated("t", 256), repeated(clef, 4096), repeated("t", 256),
       repeated(clef, 4096)},
      {"one character over", repeated("t", 257), repeated("b", 4097), repeated("t", 255) + ellipsis,
       repeated("b", 4095) + ellipsis},
      {"two-byte characters over", repeated(e, 300), repeated(e, 5000), repeated(e, 255) + ellipsis,
       repeated(e, 4095) + ellipsis},
      {"four-byte characters over", "x" + repeated(clef, 300), repeated(clef, 100000),
       "x" + repeated(clef, 254) + ellipsis, repeated(clef, 4095) + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    desktop->shown.clear();
    ASSERT_TRUE(call(app, "notify", Json::object({{"title", c.title}, {"body", c.body}})));
    ASSERT_EQ(desktop->shown.size(), 1u);
    EXPECT_EQ(desktop->shown[0].title, c.shown_title);
    EXPECT_EQ(desktop->shown[0].body, c.shown_body);
  }
}

// The bus takes no NUL in a string: one in the page's text shows as U+FFFD and the rest stays.
TEST(Notifications, ANulInTheTextKeepsWhatFollowsIt) {
  auto desktop = std::make_shared<Desktop>();
  auto app = build_test_app(notification_app(desktop));
  using namespace std::string_literals;
  const std::string replaced = "\xef\xbf\xbd";
  struct Case {
    const char* what;
    std::string title, body;
    std::string shown_title, shown_body;
  };
  const std::vector<Case> cases = {
      {"in the body", "Job 42", "Paid\0 in full"s, "Job 42", "Paid" + replaced + " in full"},
      {"in the title", "Job\0 42"s, "", "Job" + replaced + " 42", ""},
      {"at both ends", "\0x\0"s, "\0\0"s, replaced + "x" + replaced, replaced + replaced},
      {"counted as one character", "t"s + std::string(256, '\0'), "",
       "t" + [&] {
         std::string out;
         for (int i = 0; i < 254; ++i) out += replaced;
         return out;
       }() + "\xe2\x80\xa6",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    desktop->shown.clear();
    ASSERT_TRUE(call(app, "notify", Json::object({{"title", c.title}, {"body", c.body}})));
    ASSERT_EQ(desktop->shown.size(), 1u);
    EXPECT_EQ(desktop->shown[0].title, c.shown_title);
    EXPECT_EQ(desktop->shown[0].body, c.shown_body);
  }
}

TEST(NotificationMarkup, EveryCharacterMarkupGivesAMeaningBecomesAnEntity) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {R"(<a href="https://evil.example/">…</a> <img src="file:///etc/passwd"/>)",
       "&lt;a href=&quot;https://evil.example/&quot;&gt;…&lt;/a&gt; &lt;img "
       "src=&quot;file:///etc/passwd&quot;/&gt;"},
      {"Tom & Jerry's <b>", "Tom &amp; Jerry&apos;s &lt;b&gt;"},
      {"&amp; is shown as written", "&amp;amp; is shown as written"},
      {"&#60;script&#62;", "&amp;#60;script&amp;#62;"},
      {"<![CDATA[x]]>", "&lt;![CDATA[x]]&gt;"},
      {"Plain text, Umlaute äöü, 12 > 3 ✓", "Plain text, Umlaute äöü, 12 &gt; 3 ✓"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(markup_escaped(c.text), c.escaped);
  }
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

TEST(DownloadNotifications, SayHowTheDownloadEndedNamingTheFile) {
  using Kind = DownloadOutcome::Kind;
  const std::vector<NotificationAction> saved_actions{{"open", "Open"},
                                                      {"show-in-folder", "Show in Folder"}};
  struct Case {
    DownloadOutcome outcome;
    const char* title;
    const char* body;
    std::vector<NotificationAction> actions;
  } cases[] = {
      {{Kind::finished, "main", "/home/kim/Downloads/jobs.csv", ""},
       "Download complete",
       "jobs.csv",
       saved_actions},
      {{Kind::cancelled, "main", "/home/kim/Downloads/big.iso", ""},
       "Download cancelled",
       "big.iso",
       {}},
      {{Kind::failed, "main", "/home/kim/Downloads/report.pdf", "Connection reset"},
       "Download failed",
       "report.pdf\nConnection reset",
       {}},
      {{Kind::failed, "main", "/tmp/a b <c>.txt", ""}, "Download failed", "a b <c>.txt", {}},
  };
  auto desktop = std::make_shared<Desktop>();
  auto app = build_test_app(notification_app(desktop));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome.path);
    desktop->shown.clear();
    app.backend->end_download(c.outcome);
    ASSERT_EQ(desktop->shown.size(), 1u);
    const Notification& shown = desktop->shown[0];
    EXPECT_EQ(shown.title, c.title);
    EXPECT_EQ(shown.body, c.body);
    EXPECT_EQ(shown.icon, "");
    // Set even when empty: a download's notification has no click that brings main forward.
    ASSERT_TRUE(shown.actions.has_value());
    EXPECT_EQ(*shown.actions, c.actions);
    EXPECT_EQ(static_cast<bool>(shown.chosen), !c.actions.empty());
  }
}

TEST(DownloadNotifications, ActionsOpenTheFileOrShowItThroughTheDesktop) {
  const std::string path = "/home/kim/Downloads/jobs 1.csv";
  struct Case {
    const char* key;
    bool file_manager;
    std::vector<std::vector<std::string>> asked_to_show;
    std::vector<std::string> opened;
  } cases[] = {
      {"open", true, {}, {"file:///home/kim/Downloads/jobs%201.csv"}},
      {"show-in-folder", true, {{"file:///home/kim/Downloads/jobs%201.csv"}}, {}},
      // Without a file manager that shows items, the folder is opened instead.
      {"show-in-folder",
       false,
       {{"file:///home/kim/Downloads/jobs%201.csv"}},
       {"file:///home/kim/Downloads"}},
      // The server reports only keys the notification offered; anything else does nothing.
      {"default", true, {}, {}},
      {"rm -rf", true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto desktop = std::make_shared<Desktop>();
    auto files = std::make_shared<FileManager>();
    files->present = c.file_manager;
    auto app = build_test_app(notification_app(desktop, files));
    app.backend->end_download({DownloadOutcome::Kind::finished, "main", path, ""});
    ASSERT_EQ(desktop->shown.size(), 1u);
    ASSERT_TRUE(desktop->shown[0].chosen);
    app.backend->opened_externally.clear();
    desktop->shown[0].chosen(c.key);
    EXPECT_EQ(files->shown, c.asked_to_show);
    EXPECT_EQ(app.backend->opened_externally, c.opened);
    EXPECT_FALSE(app.backend->windows["main"].visible);  // no click: main stays as it was
  }
}

TEST(DownloadNotifications, APagesNotificationKeepsItsClickAndOffersNoActions) {
  auto desktop = std::make_shared<Desktop>();
  auto app = build_test_app(notification_app(desktop));
  app.backend->show_page_notification("main", {"Job 42 assigned", ""});
  ASSERT_TRUE(call(app, "notify", Json::object({{"title", "Invoice paid"}})));
  ASSERT_EQ(desktop->shown.size(), 2u);
  for (const auto& shown : desktop->shown) {
    EXPECT_FALSE(shown.actions.has_value()) << shown.title;
    EXPECT_FALSE(shown.chosen) << shown.title;
  }
}

}  // namespace
}  // namespace tarn
