// Web permissions: the decision for each origin, kind and remembered answer; the file the answers
// are kept in; and the way a request goes through the framework (one prompt, remembered across
// a restart).

#include "framework/web_permissions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake/fake_backend.hpp"
#include "support/temp_folder.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::build_test_app;

// This is the application URL handed to decide_permission; its trailing slash does not matter
// there, because requests are matched by origin.
constexpr const char* kApp = "http://127.0.0.1:47310/";

constexpr auto kNotification = PermissionKind::notification;
constexpr auto kGeolocation = PermissionKind::geolocation;
constexpr auto kCamera = PermissionKind::camera;
constexpr auto kMicrophone = PermissionKind::microphone;
constexpr auto kClipboard = PermissionKind::clipboard;
constexpr auto kOther = PermissionKind::other;

constexpr auto kGrant = PermissionVerdict::grant;
constexpr auto kDeny = PermissionVerdict::deny;
constexpr auto kAsk = PermissionVerdict::ask;

// In the application's top document, notifications and the clipboard are granted unasked, even
// against a remembered refusal in the case of notifications. Location, camera and microphone
// follow the remembered answer and ask when there is none. The remaining kind is denied even with
// a remembered allow, and so is every request from a frame, another origin or a document without
// one.
TEST(PermissionDecision, FollowsOriginKindAndRememberedAnswer) {
  // An empty optional means nobody has answered yet, which must stay distinct from false: for
  // location the first leads to a question and the second to a denial.
  const std::optional<bool> none, allowed = true, refused = false;
  struct Case {
    const char* origin;
    bool top;
    PermissionKind kind;
    std::optional<bool> remembered;
    PermissionVerdict verdict;
  } cases[] = {
      // The application's top document.
      {"http://127.0.0.1:47310/jobs?id=4", true, kNotification, none, kGrant},
      {"http://127.0.0.1:47310/", true, kNotification, refused, kGrant},
      {"http://127.0.0.1:47310/", true, kClipboard, none, kGrant},
      {"http://127.0.0.1:47310/", true, kGeolocation, none, kAsk},
      {"http://127.0.0.1:47310/", true, kCamera, none, kAsk},
      {"http://127.0.0.1:47310/", true, kMicrophone, none, kAsk},
      {"http://127.0.0.1:47310/", true, kGeolocation, allowed, kGrant},
      {"http://127.0.0.1:47310/", true, kCamera, allowed, kGrant},
      {"http://127.0.0.1:47310/", true, kMicrophone, refused, kDeny},
      {"http://127.0.0.1:47310/", true, kGeolocation, refused, kDeny},
      {"http://127.0.0.1:47310/", true, kOther, none, kDeny},
      {"http://127.0.0.1:47310/", true, kOther, allowed, kDeny},
      // The same origin, written otherwise.
      {"HTTP://127.0.0.1:47310/x", true, kGeolocation, none, kAsk},
      {"http://user@127.0.0.1:47310/x", true, kNotification, none, kGrant},
      // A frame of the application's own origin is not the top document.
      {"http://127.0.0.1:47310/", false, kNotification, none, kDeny},
      {"http://127.0.0.1:47310/", false, kGeolocation, allowed, kDeny},
      {"http://127.0.0.1:47310/", false, kClipboard, none, kDeny},
      // Other origins, even with an answer remembered for them.
      {"http://127.0.0.1:47311/", true, kNotification, none, kDeny},
      {"https://127.0.0.1:47310/", true, kGeolocation, allowed, kDeny},
      {"http://localhost:47310/", true, kCamera, allowed, kDeny},
      {"http://127.0.0.1.evil.example:47310/", true, kClipboard, none, kDeny},
      // Documents without an origin, or an origin the engine did not name.
      {"", true, kNotification, none, kDeny},
      {"about:blank", true, kGeolocation, allowed, kDeny},
      {"data:text/html,x", true, kClipboard, none, kDeny},
      {"null", true, kMicrophone, allowed, kDeny},
  };
  for (const auto& c : cases) {
    // The row has no label of its own, so the trace is built from its inputs. The remembered
    // answer is tested for presence before it is dereferenced, and starting from a std::string
    // makes each + a concatenation.
    SCOPED_TRACE(std::string(c.origin) + (c.top ? " top " : " frame ") +
                 std::string(permission_kind_name(c.kind)) + " remembered " +
                 (c.remembered ? (*c.remembered ? "allow" : "deny") : "none"));
    EXPECT_EQ(decide_permission({c.origin, c.top, c.kind}, kApp, c.remembered), c.verdict);
  }
}

// The request is a notification with a remembered allow, which a valid application URL of the same
// origin would get granted. The denial can therefore come only from the application URL having no
// usable origin.
TEST(PermissionDecision, NothingIsGrantedWithoutAnApplicationOrigin) {
  for (const char* app : {"", "about:blank", "not a url"}) {
    SCOPED_TRACE(app);
    EXPECT_EQ(decide_permission({"http://127.0.0.1:47310/", true, kNotification}, app, true),
              kDeny);
  }
}

// These are the three kinds whose verdict can be ask, so they are the ones that need wording.
TEST(PermissionDecision, AsksInWordsThatNameTheApplication) {
  EXPECT_EQ(permission_question("Tarn", kGeolocation), "Tarn wants to use your location");
  EXPECT_EQ(permission_question("Tarn", kCamera), "Tarn wants to use your camera");
  EXPECT_EQ(permission_question("Tarn", kMicrophone), "Tarn wants to use your microphone");
}

// The frames the page lets use a permission are named before the application: the answer, the
// page's, reaches them too.
TEST(PermissionDecision, FramesThePageLetsAskAreNamedBeforeTheApplication) {
  // An empty list of frames must read exactly like the call without the list, with no stray "in"
  // before the application's name.
  EXPECT_EQ(permission_question("Tarn", kGeolocation, {}), "Tarn wants to use your location");
  EXPECT_EQ(permission_question("Tarn", kGeolocation, {"https://maps.example"}),
            "https://maps.example in Tarn wants to use your location");
  // Two frames are joined with "or", and a port that is not the scheme's default stays in the
  // name, since it is part of the origin.
  EXPECT_EQ(permission_question("Tarn", kCamera, {"https://a.example", "https://b.example:8443"}),
            "https://a.example or https://b.example:8443 in Tarn wants to use your camera");
}

TEST(PermissionDecision, FramesLetAskAreThoseTheirAllowAttributeNames) {
  // The path here is deliberate: a frame at /map on the same host must still be recognised as the
  // application's own and left out of the names.
  const char* app = "https://app.tarn.example/jobs";
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<FrameAllowance> frames;
    PermissionKind kind;
    Names named;
  } cases[] = {
      {"no frames", {}, kGeolocation, {}},
      {"the feature alone", {{"geolocation", "https://maps.example/embed"}}, kGeolocation,
       {"https://maps.example"}},
      {"another feature", {{"camera; microphone", "https://maps.example/"}}, kGeolocation, {}},
      {"among others, any case", {{"fullscreen;  GEOLOCATION ; camera", "https://m.example:8443/x"}},
       kGeolocation, {"https://m.example:8443"}},
      {"for every origin", {{"geolocation *", "https://maps.example/"}}, kGeolocation,
       {"https://maps.example"}},
      {"for its src", {{"camera 'src'", "https://cam.example/"}}, kCamera, {"https://cam.example"}},
      {"for its own origin", {{"microphone https://mic.example", "https://mic.example/x"}},
       kMicrophone, {"https://mic.example"}},
      {"for another origin only", {{"geolocation https://other.example", "https://maps.example/"}},
       kGeolocation, {}},
      {"for nobody", {{"geolocation 'none'", "https://maps.example/"}}, kGeolocation, {}},
      {"for the page itself only", {{"geolocation 'self'", "https://maps.example/"}}, kGeolocation,
       {}},
      {"the application's own frame", {{"geolocation", "https://app.tarn.example/map"}},
       kGeolocation, {}},
      {"a frame without an origin", {{"geolocation", "about:blank"}}, kGeolocation, {}},
      {"no allow attribute", {{"", "https://maps.example/"}}, kGeolocation, {}},
      {"each origin once, in document order",
       {{"geolocation", "https://b.example/1"},
        {"geolocation", "https://a.example/"},
        {"geolocation", "https://b.example/2"}},
       kGeolocation,
       {"https://b.example", "https://a.example"}},
      {"a kind no frame is let use", {{"geolocation", "https://maps.example/"}}, kNotification, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The vectors are compared in order, so the row with b, a and b again expects b before a, with
    // the second b dropped rather than the first.
    EXPECT_EQ(frames_let_ask(c.frames, c.kind, app), c.named);
  }
}

// The text is compared byte for byte, including the grouping of kinds under their origin and the
// final newline, and then parsed back. A change of format fails the first expectation even if the
// round trip still works.
TEST(PermissionAnswersFile, KeepsAnswersByOriginAndKind) {
  const PermissionAnswers answers = {{{"http://127.0.0.1:47310", kGeolocation}, true},
                                     {{"http://127.0.0.1:47310", kCamera}, false},
                                     {{"https://app.tarn.example", kMicrophone}, true}};
  const std::string text = format_permission_answers(answers);
  EXPECT_EQ(text,
            "{\"http://127.0.0.1:47310\":{\"geolocation\":\"allow\",\"camera\":\"deny\"},"
            "\"https://app.tarn.example\":{\"microphone\":\"allow\"}}\n");
  auto read = parse_permission_answers(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read.value(), answers);
}

TEST(PermissionAnswersFile, SkipsEntriesItDoesNotKnow) {
  auto read = parse_permission_answers(
      R"({"HTTPS://App.Tarn.Example:443/path": {"geolocation": "allow", "camera": true,
          "teleport": "allow", "microphone": "maybe"},
          "not an origin": {"camera": "allow"},
          "http://127.0.0.1:47310": "allow",
          "http://127.0.0.1:47311": {"camera": "deny"}})");
  ASSERT_TRUE(read) << read.error().message;
  const PermissionAnswers expected = {{{"https://app.tarn.example", kGeolocation}, true},
                                      {{"http://127.0.0.1:47311", kCamera}, false}};
  EXPECT_EQ(read.value(), expected);
}

// Unlike an unknown entry, which is skipped, these make the whole parse fail: empty text, valid
// JSON whose top level is no object, and an object cut off before its value.
TEST(PermissionAnswersFile, RefusesTextThatIsNoObjectOfOrigins) {
  for (const char* text : {"", "[]", "\"allow\"", "{\"http://a.example\": ", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_permission_answers(text));
  }
}

// A folder of its own for each test, gone afterwards.
class InAFolder : public ::testing::Test {
 protected:
  // The parent folders come first because an output stream does not create them. The stream is a
  // temporary, so it is flushed and closed when the statement ends and the text is on disk before
  // the caller goes on.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // Stream buffer iterators copy every byte, including the whitespace that formatted reading would
  // skip, so a final newline can be checked. A file that cannot be opened reads as an empty
  // string.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Members are initialised in the order they are declared, and the reference below is taken from
  // this object, so the two must not change places.
  TempFolder temp_{"tarn-permissions"};
  const fs::path& folder_ = temp_.path();
};

using RememberedPermissionsTest = InAFolder;

TEST_F(RememberedPermissionsTest, ReadsWhatAnEarlierRunWrote) {
  // The test never creates the "config" folder itself; the first remembered answer has to do that.
  const fs::path file = folder_ / "config" / "permissions.json";
  {
    // The inner scope destroys this object before the second one is built, so whatever the second
    // knows has come from the file.
    RememberedPermissions first(file);
    EXPECT_EQ(first.answer("http://127.0.0.1:47310/", kGeolocation), std::nullopt);
    // Answers are stored by origin, not by page: this one is given for /page and found again for
    // /other, and the camera's, given without a trailing slash, is found with one.
    ASSERT_TRUE(first.remember("http://127.0.0.1:47310/page", kGeolocation, false));
    ASSERT_TRUE(first.remember("http://127.0.0.1:47310", kCamera, true));
  }
  RememberedPermissions second(file);
  EXPECT_EQ(second.answer("http://127.0.0.1:47310/other", kGeolocation), false);
  EXPECT_EQ(second.answer("http://127.0.0.1:47310/", kCamera), true);
  EXPECT_EQ(second.answer("http://127.0.0.1:47310/", kMicrophone), std::nullopt);
  // Only the port differs from the origin that was allowed the camera, and that is enough for no
  // answer to be found.
  EXPECT_EQ(second.answer("http://127.0.0.1:47311/", kCamera), std::nullopt);
  // Written whole: no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// Four things that are not a readable regular file stand where the answers should be, and each
// must count as no answer at all rather than as a refusal.
TEST_F(RememberedPermissionsTest, ReadsOnlyARegularFile) {
  const fs::path elsewhere = folder_ / "elsewhere.json";
  write(elsewhere, R"({"http://127.0.0.1:47310": {"camera": "allow"}})");
  const fs::path link = folder_ / "link" / "permissions.json";
  fs::create_directories(link.parent_path());
  // The target holds a valid allow for the camera, so following the link would show up as true
  // instead of no answer.
  fs::create_symlink(elsewhere, link);
  const fs::path fifo = folder_ / "fifo" / "permissions.json";
  fs::create_directories(fifo.parent_path());
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here; a
  // plain open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = folder_ / "folder" / "permissions.json";
  // The last component is itself created as a folder, so the path exists but has no text to read.
  fs::create_directories(folder);
  const fs::path garbage = folder_ / "garbage" / "permissions.json";
  // The JSON stops in the middle of "allow", like a file that was only partly written.
  write(garbage, "{\"http://127.0.0.1:47310\": {\"camera\": \"al");

  for (const auto& path : {link, fifo, folder, garbage}) {
    SCOPED_TRACE(path.string());
    RememberedPermissions remembered(path);
    EXPECT_EQ(remembered.answer("http://127.0.0.1:47310", kCamera), std::nullopt);
  }
  // The unreadable file is replaced by the next answer.
  RememberedPermissions remembered(garbage);
  ASSERT_TRUE(remembered.remember("http://127.0.0.1:47310", kCamera, false));
  // The exact match shows that nothing of the broken text is carried over into the new file.
  EXPECT_EQ(read(garbage), "{\"http://127.0.0.1:47310\":{\"camera\":\"deny\"}}\n");
}

// Requests as the engine makes them, through the framework on the fake backend, with the user's
// config folder in a temporary folder.
class PermissionRequests : public InAFolder {
 protected:
  // This runs before the test body, so an application built there already sees the temporary
  // config folder. The old value is copied into a string because the pointer from getenv may not
  // stay valid once setenv changes the variable.
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_ = old;
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  // The environment belongs to the whole process, so it is put back for the tests that follow. An
  // empty optional means the variable was not set at all, and it is then removed rather than set
  // to an empty string.
  void TearDown() override {
    if (old_config_) {
      ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  // This has to match where the framework keeps its answers, a folder named after the
  // application's identifier below the config folder. Tests use it to plant answers or clear them
  // before building the application.
  fs::path answers_file() const {
    return folder_ / testing::test_app_config().identifier / "permissions.json";
  }

  std::optional<std::string> old_config_;
};

// The whole path is run once for each answer, because a refusal must be remembered just as an
// allow is.
TEST_F(PermissionRequests, AskOnceWithANativePromptAndRememberTheAnswer) {
  const std::string page = "http://127.0.0.1:47310/dispatch";
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    // Without this the second round would find the allow from the first and raise no prompt.
    // Removing a file that does not exist yet is no error.
    fs::remove(answers_file());
    {
      // The scope ends this application before the next one is built from the same config folder,
      // which is what stands for the restart.
      auto app = build_test_app(AppBuilder());
      auto* backend = app.backend;
      // Two requests while the prompt is up share it.
      auto first = backend->request_permission("main", {page, true, kGeolocation});
      auto second = backend->request_permission("main", {page, true, kGeolocation});
      ASSERT_EQ(backend->message_dialogs.size(), 1u);
      // This refers into the list of dialogs, which grows again with the camera request below, so
      // it is read only before that.
      const auto& prompt = backend->message_dialogs[0].options;
      const std::string product = testing::test_app_config().product_name;
      EXPECT_EQ(prompt.parent_label, "main");
      EXPECT_EQ(prompt.message, product + " wants to use your location");
      EXPECT_EQ(prompt.buttons, MessageButtons::ok_cancel);
      EXPECT_EQ(prompt.ok_label, "Allow");
      EXPECT_EQ(prompt.cancel_label, "Don't Allow");
      EXPECT_FALSE(first->has_value());
      // Calling the dialog's callback plays the user's click, and that single call must fill in
      // both waiting requests.
      backend->message_dialogs[0].done(allow);
      EXPECT_EQ(*first, allow);
      EXPECT_EQ(*second, allow);

      // Asked again: answered from memory. Another kind is a question of its own.
      EXPECT_EQ(*backend->request_permission("main", {page, true, kGeolocation}), allow);
      // The camera question is left unanswered on purpose; only the count of dialogs, now two,
      // matters.
      backend->request_permission("main", {page, true, kCamera});
      EXPECT_EQ(backend->message_dialogs.size(), 2u);
    }
    // After a restart, too.
    auto app = build_test_app(AppBuilder());
    // The new backend has shown no dialog, so this answer can only come from the file the earlier
    // application wrote.
    EXPECT_EQ(*app.backend->request_permission("main", {page, true, kGeolocation}), allow);
    EXPECT_TRUE(app.backend->message_dialogs.empty());
  }
}

TEST_F(PermissionRequests, APromptForAFrameThePageLetsAskNamesTheFrame) {
  const std::string page = "http://127.0.0.1:47310/dispatch";
  fs::remove(answers_file());
  auto app = build_test_app(AppBuilder());
  // The fourth field lists the origins of frames the page lets use the permission. The request
  // still comes from the top document, so it is put to the user rather than denied as a frame's
  // own request would be.
  auto asked = app.backend->request_permission(
      "main", {page, true, kGeolocation, {"http://127.0.0.1:47313"}});
  ASSERT_EQ(app.backend->message_dialogs.size(), 1u);
  EXPECT_EQ(app.backend->message_dialogs[0].options.message,
            "http://127.0.0.1:47313 in " + testing::test_app_config().product_name +
                " wants to use your location");
  app.backend->message_dialogs[0].done(true);
  EXPECT_EQ(*asked, true);
}

TEST_F(PermissionRequests, OthersAreAnsweredWithoutAPrompt) {
  // Even a remembered allow for the application's origin does not reach a frame or another one.
  write(answers_file(), R"({"http://127.0.0.1:47310": {"geolocation": "allow"},
                            "http://127.0.0.1:47311": {"geolocation": "allow"}})");
  // The answers file is written before the application is built, so both allows are on disk from
  // the start. The one for port 47311 must still have no effect, as it is not the application's
  // origin.
  auto app = build_test_app(AppBuilder());
  auto* backend = app.backend;
  struct Case {
    PermissionRequest request;
    bool allowed;
  } cases[] = {
      {{"http://127.0.0.1:47310/", true, kGeolocation}, true},
      {{"http://127.0.0.1:47310/", true, kNotification}, true},
      {{"http://127.0.0.1:47310/", true, kClipboard}, true},
      {{"http://127.0.0.1:47310/", false, kGeolocation}, false},
      {{"http://127.0.0.1:47311/", true, kGeolocation}, false},
      {{"", true, kNotification}, false},
      {{"http://127.0.0.1:47310/", true, kOther}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.origin + " " + std::string(permission_kind_name(c.request.kind)));
    auto answer = backend->request_permission("main", c.request);
    // Nobody closes a dialog here, so the answer has to be present as soon as the call returns.
    // The assertion also guards the next line, where the first dereference reaches the optional
    // and the second its value.
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, c.allowed);
  }
  // Checked once after the loop, this covers all the rows, since they share one backend.
  EXPECT_TRUE(backend->message_dialogs.empty());
}

// Here the engine asks for what is already settled, without making a request. True and false are
// decisions that need no person, and an empty result means the user would have to be asked, as for
// location with nothing remembered. The check itself must not raise a prompt.
TEST_F(PermissionRequests, TheEngineLearnsWhatNeedsNobodyAsked) {
  auto app = build_test_app(AppBuilder());
  auto* backend = app.backend;
  EXPECT_EQ(backend->known_permission({"http://127.0.0.1:47310", true, kNotification}), true);
  EXPECT_EQ(backend->known_permission({"http://127.0.0.1:47311", true, kNotification}), false);
  EXPECT_EQ(backend->known_permission({"http://127.0.0.1:47310", true, kGeolocation}),
            std::nullopt);
  EXPECT_TRUE(backend->message_dialogs.empty());
}

}  // namespace
}  // namespace tarn
