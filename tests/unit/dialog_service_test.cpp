// The dialog service: what the page asks for becomes the native dialog's options, and the user's
// answer comes back to the page once the dialog is done.

#include "services/dialog/dialog_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake/fake_backend.hpp"
#include "framework/app_core.hpp"

namespace tarn {
namespace {

using testing::build_test_app;
using testing::TestApp;

constexpr const char* kHome = "http://127.0.0.1:47310/index.html";

// A call whose answer arrives later, when the test has answered the dialog as the user would.
class PendingCall {
 public:
  PendingCall(TestApp& app, const std::string& command, Json args) : app_(app) {
    auto slot = slot_;
    app.handle().core()->page_call(
        PageCall{"plugin:dialog|" + command, std::move(args), "main", kHome,
                 Responder([slot](Result<Json> r) { *slot = std::move(r); })});
  }
  bool answered() const { return slot_->has_value(); }
  Result<Json> answer() {
    app_.backend->pump_until([this] { return answered(); });
    return answered() ? **slot_ : Result<Json>(Error{"<no answer>"});
  }

 private:
  TestApp& app_;
  std::shared_ptr<std::optional<Result<Json>>> slot_ =
      std::make_shared<std::optional<Result<Json>>>();
};

AppBuilder dialog_app() {
  AppBuilder builder;
  builder.service(std::make_unique<DialogService>());
  return builder;
}

TEST(MessageDialog, ShowsWhatThePageAsksAndAnswersWithTheButtonChosen) {
  auto app = build_test_app(dialog_app());
  struct Case {
    Json args;
    MessageDialogOptions shown;
    bool clicked_affirmative;
  } cases[] = {
      {Json::object({{"message", "Saved."}}),
       {"main", "", "Saved.", MessageLevel::info, MessageButtons::ok, "", "", ""},
       true},
      {Json::object({{"message", "Delete job 42?"},
                     {"title", "Delete"},
                     {"kind", "warning"},
                     {"buttons", "okCancel"},
                     {"okLabel", "Delete job"},
                     {"cancelLabel", "Keep it"}}),
       {"main", "Delete", "Delete job 42?", MessageLevel::warning, MessageButtons::ok_cancel,
        "Delete job", "Keep it", ""},
       false},
      {Json::object({{"message", "Sync failed. Retry?"},
                     {"kind", "error"},
                     {"buttons", "yesNo"},
                     {"title", nullptr}}),
       {"main", "", "Sync failed. Retry?", MessageLevel::error, MessageButtons::yes_no, "", "", ""},
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    PendingCall call(app, "message", c.args);
    ASSERT_EQ(app.backend->message_dialogs.size(), 1u);
    const auto& shown = app.backend->message_dialogs[0].options;
    EXPECT_EQ(shown.parent_label, c.shown.parent_label);
    EXPECT_EQ(shown.title, c.shown.title);
    EXPECT_EQ(shown.message, c.shown.message);
    EXPECT_EQ(shown.level, c.shown.level);
    EXPECT_EQ(shown.buttons, c.shown.buttons);
    EXPECT_EQ(shown.ok_label, c.shown.ok_label);
    EXPECT_EQ(shown.cancel_label, c.shown.cancel_label);
    app.backend->pump();
    EXPECT_FALSE(call.answered());  // until the user is done
    auto done = std::move(app.backend->message_dialogs[0].done);
    app.backend->message_dialogs.clear();
    done(c.clicked_affirmative);
    auto answer = call.answer();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer.value(), Json(c.clicked_affirmative));
  }
}

TEST(MessageDialog, RefusesArgumentsItCannotShow) {
  auto app = build_test_app(dialog_app());
  struct Case {
    Json args;
    const char* error;
  } cases[] = {
      {Json::object({}), "invalid args `message` for command `message`: expected a string"},
      {Json::object({{"message", "x"}, {"kind", "question"}}),
       "invalid args `kind` for command `message`: expected one of \"info\", \"warning\", "
       "\"error\""},
      {Json::object({{"message", "x"}, {"buttons", "OkCancel"}}),
       "invalid args `buttons` for command `message`: expected one of \"ok\", \"okCancel\", "
       "\"yesNo\""},
      {Json::object({{"message", "x"}, {"okLabel", 1}}),
       "invalid args `okLabel` for command `message`: expected a string"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    PendingCall call(app, "message", c.args);
    auto answer = call.answer();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
  }
  EXPECT_TRUE(app.backend->message_dialogs.empty());
}

TEST(FileDialogs, OpenTakesItsOptionsAndAnswersPathsOrNull) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  auto app = build_test_app(dialog_app());
  struct Case {
    Json options;
    OpenDialogOptions shown;
    std::optional<std::vector<std::string>> chosen;
    Json answer;
  } cases[] = {
      {Json::object({}), {"main", "", "", {}, false, false}, std::nullopt, Json()},
      {Json::object({{"title", "Attach a photo"},
                     {"defaultPath", folder},
                     {"filters",
                      Json::array({Json::object(
                          {{"name", "Images"}, {"extensions", Json::array({"png", ".JPG"})}})})}}),
       {"main", "Attach a photo", folder, {{"Images", {"png", "JPG"}}}, false, false},
       std::vector<std::string>{"/home/u/a.png"},
       Json("/home/u/a.png")},
      {Json::object({{"defaultPath", folder + "/report.pdf"}, {"multiple", true}}),
       {"main", "", folder, {}, true, false},
       std::vector<std::string>{"/a", "/b"},
       Json::array({"/a", "/b"})},
      {Json::object({{"directory", true}, {"defaultPath", "relative/place"}}),
       {"main", "", "", {}, false, true},
       std::vector<std::string>{"/srv/jobs"},
       Json("/srv/jobs")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    PendingCall call(app, "open", Json::object({{"options", c.options}}));
    ASSERT_EQ(app.backend->open_dialogs.size(), 1u);
    const auto& shown = app.backend->open_dialogs[0].options;
    EXPECT_EQ(shown.parent_label, c.shown.parent_label);
    EXPECT_EQ(shown.title, c.shown.title);
    EXPECT_EQ(shown.folder, c.shown.folder);
    ASSERT_EQ(shown.filters.size(), c.shown.filters.size());
    for (std::size_t i = 0; i < shown.filters.size(); ++i) {
      EXPECT_EQ(shown.filters[i].name, c.shown.filters[i].name);
      EXPECT_EQ(shown.filters[i].extensions, c.shown.filters[i].extensions);
    }
    EXPECT_EQ(shown.multiple, c.shown.multiple);
    EXPECT_EQ(shown.directory, c.shown.directory);
    auto done = std::move(app.backend->open_dialogs[0].done);
    app.backend->open_dialogs.clear();
    done(c.chosen);
    auto answer = call.answer();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer.value(), c.answer);
  }
}

TEST(FileDialogs, SaveStartsFromTheDefaultPathAndAnswersThePathOrNull) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  auto app = build_test_app(dialog_app());
  struct Case {
    std::string default_path;
    std::string folder;
    std::string name;
    std::optional<std::string> chosen;
  } cases[] = {
      {"", "", "", std::nullopt},
      {folder, folder, "", folder + "/x.csv"},
      {"/srv/exports/jobs.csv", "/srv/exports", "jobs.csv", "/srv/exports/jobs.csv"},
      {"estimate 7.pdf", "", "estimate 7.pdf", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.default_path);
    PendingCall call(app, "save",
                     Json::object({{"options", Json::object({{"defaultPath", c.default_path}})}}));
    ASSERT_EQ(app.backend->save_dialogs.size(), 1u);
    EXPECT_EQ(app.backend->save_dialogs[0].options.folder, c.folder);
    EXPECT_EQ(app.backend->save_dialogs[0].options.suggested_name, c.name);
    EXPECT_EQ(app.backend->save_dialogs[0].options.parent_label, "main");
    auto done = std::move(app.backend->save_dialogs[0].done);
    app.backend->save_dialogs.clear();
    done(c.chosen);
    auto answer = call.answer();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer.value(), c.chosen ? Json(*c.chosen) : Json());
  }
}

TEST(FileDialogs, RefuseFiltersThatAreNoPlainExtensions) {
  auto app = build_test_app(dialog_app());
  for (const auto& filters :
       {Json::array({Json::object({{"name", "All"}, {"extensions", Json::array({"*/../*"})}})}),
        Json::array({Json::object({{"name", "Images"}, {"extensions", "png"}})}),
        Json::array({Json::object({{"extensions", Json::array({"png"})}})}), Json("png")}) {
    SCOPED_TRACE(filters.dump());
    PendingCall call(app, "save",
                     Json::object({{"options", Json::object({{"filters", filters}})}}));
    EXPECT_FALSE(call.answer());
  }
  EXPECT_TRUE(app.backend->save_dialogs.empty());
}

}  // namespace
}  // namespace tarn
