// The one table of page commands: where each entry runs, how it answers, and the one wording of
// the invalid-arguments text whoever registered the command.

#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <string>

#include "fake/fake_backend.hpp"
#include "framework/commands.hpp"

namespace tarn {
namespace {

using testing::build_test_app;
using testing::call_command;
using testing::TestApp;

// The page address a call claims to come from. Its scheme, host and port together make the origin
// that is allowed here; the origin test further down changes them and is refused.
constexpr const char* kHome = "http://127.0.0.1:47310/index.html";

// Reads the name the running thread was given. Linux keeps at most 15 characters of it, so 32
// bytes always suffice, and the zeroed buffer leaves an empty string if the lookup fails.
std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Answers where it ran: on the main thread, or the name of the pool's thread.
Result<Json> where(const AppHandle& app, const PageCall&) {
  // The main thread gets a fixed word because on Linux its name is normally that of the process,
  // which would tie the expected value to the name of the test binary.
  return Json(app.is_main_thread() ? std::string("main") : thread_name());
}

// The same handler is registered three times, so a different answer can only come from the place
// the entry was told to run.
TEST(CommandTable, EachEntryRunsWhereItSays) {
  AppBuilder builder;
  builder.commands([](CommandTable& commands) {
    commands.add("on_main", &where);
    commands.add("on_worker", &where, RunsOn::worker);
    commands.add("on_file_pool", &where, RunsOn::file_pool);
    // An async handler takes the call by mutable reference, unlike the plain ones, because it
    // moves the responder out and answers after it has returned.
    commands.add_async("async", [](const AppHandle& app, PageCall& call) {
      // Answered later, from another thread, through the call's own responder.
      auto responder = std::make_shared<Responder>(std::move(call.responder));
      // Read before the spawn and captured by value: asked inside the closure, it would describe
      // the thread that answers and not the one the handler started on.
      const bool on_main = app.is_main_thread();
      app.spawn([responder, on_main] { responder->resolve(Json(on_main)); });
    });
  });
  TestApp app = build_test_app(std::move(builder));

  const auto on_main = call_command(app, "main", kHome, "on_main");
  ASSERT_TRUE(on_main) << on_main.error().message;
  EXPECT_EQ(on_main.value().as_string(), "main");

  const auto on_worker = call_command(app, "main", kHome, "on_worker");
  ASSERT_TRUE(on_worker) << on_worker.error().message;
  // Both expected names, this one of 12 characters and "tarn-file-work" of 14, fit the platform's
  // limit, so they come back whole.
  EXPECT_EQ(on_worker.value().as_string(), "tarn-runtime");

  const auto on_files = call_command(app, "main", kHome, "on_file_pool");
  ASSERT_TRUE(on_files) << on_files.error().message;
  EXPECT_EQ(on_files.value().as_string(), "tarn-file-work");

  const auto async = call_command(app, "main", kHome, "async");
  ASSERT_TRUE(async) << async.error().message;
  EXPECT_TRUE(async.value().as_bool()) << "an async handler starts on the main thread";
}

TEST(CommandTable, AHandlerErrorRejectsAndAnUnknownKeyIsNotFound) {
  AppBuilder builder;
  builder.commands([](CommandTable& commands) {
    commands.add("fails", [](const AppHandle&, const PageCall&) -> Result<Json> {
      return Error{"it went wrong"};
    });
  });
  TestApp app = build_test_app(std::move(builder));

  const auto failed = call_command(app, "main", kHome, "fails");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "it went wrong");

  // Keys match whole and exactly: no prefix, no other case. A "plugin:" key no grant names is
  // refused before the table is asked.
  struct Case {
    // The key is also pasted into the expected text as it stands, so "fails " must be reported
    // with its trailing space kept.
    const char* key;
    const char* refusal;
  };
  for (const auto& [key, refusal] :
       {Case{"fail", "not found"}, Case{"Fails", "not found"}, Case{"fails ", "not found"},
        Case{"plugin:x|fails", "not allowed by ACL"}}) {
    const auto missing = call_command(app, "main", kHome, key);
    ASSERT_FALSE(missing) << key;
    EXPECT_EQ(missing.error().message, "Command " + std::string(key) + " " + refusal);
  }
}

TEST(CommandTable, AnotherOriginNeverReachesAHandler) {
  // The count is shared between the test and the registered handler. Both lambdas copy the
  // pointer, not the number, so an increment made by the handler is seen here.
  auto runs = std::make_shared<int>(0);
  AppBuilder builder;
  builder.commands([runs](CommandTable& commands) {
    commands.add("counted", [runs](const AppHandle&, const PageCall&) -> Result<Json> {
      ++*runs;
      return Json();
    });
  });
  TestApp app = build_test_app(std::move(builder));

  // Near misses as well as plain strangers: the second address differs from the home page in its
  // port, the third names the same machine by another host name, and the last has no host at all.
  for (const char* url : {"https://elsewhere.example/index.html", "http://127.0.0.1:47311/",
                          "http://localhost:47310/index.html", "about:blank"}) {
    const auto refused = call_command(app, "main", url, "counted");
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().message, "Command counted not allowed by ACL") << url;
  }
  // Checked apart from the replies, since a handler that ran before its call was refused would
  // give the same error text.
  EXPECT_EQ(*runs, 0);
  // The counter has to move for the home page, or the zero above would prove nothing.
  ASSERT_TRUE(call_command(app, "main", kHome, "counted"));
  EXPECT_EQ(*runs, 1);
}

TEST(CommandTable, AKeyAddedTwiceIsAProgrammingError) {
  // The death test runs the block in a child process, so the abort does not end the test run. The
  // second key is added through the async call to show that both kinds of entry share one set of
  // keys.
  EXPECT_DEATH(
      {
        CommandTable commands;
        commands.add("twice", &where);
        commands.add_async("twice", [](const AppHandle&, PageCall&) {});
      },
      "page command registered twice: twice");
}

TEST(Arguments, TheInvalidArgumentsTextNamesTheArgumentAndTheCommandByItsName) {
  // The name is what follows the bar; a key without one is its own name.
  EXPECT_EQ(command_name("plugin:path|basename"), "basename");
  EXPECT_EQ(command_name("plugin:window-state|restore_state"), "restore_state");
  EXPECT_EQ(command_name("set_menu_state"), "set_menu_state");

  // One field for each kind of value the readers meet. "absent" is left out on purpose, to compare
  // a field that is not there with one that is null.
  const Json fields = Json::object({{"text", "a"},
                                    {"count", 2},
                                    {"flag", true},
                                    {"nothing", Json()},
                                    {"wrong", Json::array({1})}});
  const Arguments args(fields, "probe");
  EXPECT_EQ(args.string("text").value(), "a");
  EXPECT_EQ(args.number("count").value(), 2);
  EXPECT_TRUE(args.boolean("flag").value());
  // Null and absent are treated alike by the optional readers: an empty string here, false for the
  // boolean. A value of another type is still an error, as the cases below show.
  EXPECT_EQ(args.optional_string("nothing").value(), "");
  EXPECT_EQ(args.optional_string("absent").value(), "");
  EXPECT_FALSE(args.optional_boolean("nothing").value());
  // Here the wrong type yields the fallback, where optional_string refuses the very same field.
  EXPECT_EQ(args.string_or("wrong", "fallback"), "fallback");

  struct Case {
    Result<std::string> got;
    const char* text;
  };
  const Case cases[] = {
      {args.string("count"), "invalid args `count` for command `probe`: expected a string"},
      {args.string("absent"), "invalid args `absent` for command `probe`: expected a string"},
      {args.optional_string("wrong"),
       "invalid args `wrong` for command `probe`: expected a string"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.text;
    EXPECT_EQ(c.got.error().message, c.text);
  }
  EXPECT_EQ(args.number("text").error().message,
            "invalid args `text` for command `probe`: expected a number");
  // Nothing is converted: the number 2 is not taken as true.
  EXPECT_EQ(args.optional_boolean("count").error().message,
            "invalid args `count` for command `probe`: expected a boolean");
}

// The framework's own groups word it the same way as the services and the shell.
TEST(Arguments, TheFrameworksOwnCommandsUseTheSameText) {
  // The builder registers no commands, so the one called below has to come from the framework
  // itself.
  TestApp app = build_test_app(AppBuilder());
  const auto answer =
      call_command(app, "main", kHome, "plugin:path|basename", Json::object({{"path", 7}}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message,
            "invalid args `path` for command `basename`: expected a string");
}

}  // namespace
}  // namespace tarn
