// How the application ends: on the main thread, whatever its workers and stored callbacks hold.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake/fake_backend.hpp"
#include "framework/app_core.hpp"

namespace tarn {
namespace {

using testing::FakeBackend;
using testing::test_app_config;

// Where each object of the application went, and on which thread.
struct Endings {
  std::mutex mutex;
  std::vector<std::string> gone;
  std::vector<std::thread::id> threads;
  void went(const std::string& what) {
    std::lock_guard lock(mutex);
    gone.push_back(what);
    threads.push_back(std::this_thread::get_id());
  }
};

// Something a stored callback holds: it reports when the callback goes.
struct Keepsake {
  std::shared_ptr<Endings> endings;
  std::string name;
  Keepsake(std::shared_ptr<Endings> e, std::string n) : endings(std::move(e)), name(std::move(n)) {}
  Keepsake(const Keepsake&) = delete;
  ~Keepsake() { endings->went(name); }
};

// Commands that block their worker until the service is stopped, as a transfer waits for the
// network until it is cancelled.
class BlockingService : public Service {
 public:
  explicit BlockingService(std::shared_ptr<Endings> endings) : endings_(std::move(endings)) {}
  ~BlockingService() override { endings_->went("service"); }
  std::string_view name() const override { return "blocking"; }

  Result<void> start(const AppHandle& app) override {
    // Stored callbacks that hold the application's handle.
    auto held = std::make_shared<Keepsake>(endings_, "menu listener");
    app.on_menu_event([app, held](const AppHandle&, const MenuEvent&) { (void)app.config(); });
    auto listened = std::make_shared<Keepsake>(endings_, "event listener");
    app.listen("anything", [app, listened](const Json&) { (void)app.config(); });
    auto exiting = std::make_shared<Keepsake>(endings_, "exit handler");
    app.on_exit([app, exiting](const AppHandle&) { (void)app.window_labels(); });
    return {};
  }

  void add_commands(CommandTable& commands) override {
    auto block = [this](const AppHandle& app, const PageCall&) -> Result<Json> {
      {
        std::unique_lock lock(mutex_);
        ++running_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return stopped_; });
      }
      // What a command does on its way out: it reaches the application once more.
      (void)app.window_labels();
      return Json("done");
    };
    commands.add("plugin:blocking|work", block, RunsOn::worker);
    commands.add("plugin:blocking|read", block, RunsOn::file_pool);
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  bool wait_until_running(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return running_ >= count; });
  }

 private:
  std::shared_ptr<Endings> endings_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  bool stopped_ = false;
};

PageCall call_of(const std::string& command, std::shared_ptr<std::atomic<int>> answered) {
  return PageCall{command, Json::object({}), "main", "http://127.0.0.1:47310/",
                  Responder([answered](Result<Json>) { ++*answered; })};
}

TEST(AppEnd, QuittingWhileWorkerAndFileCommandsRunEndsEverythingOnTheMainThread) {
  const auto endings = std::make_shared<Endings>();
  auto backend = std::make_unique<FakeBackend>();
  backend->on_destroyed = [endings] { endings->went("backend"); };
  FakeBackend* fake = backend.get();
  auto config = test_app_config();
  (void)fake->init(config);

  auto service = std::make_unique<BlockingService>(endings);
  BlockingService* blocking = service.get();
  AppBuilder builder;
  builder.service(std::move(service));
  auto built = builder.build(std::move(config), std::move(backend));
  ASSERT_TRUE(built);
  std::optional<App> app(std::move(built.value()));
  const AppHandle handle = app->handle();
  const auto main_thread = std::this_thread::get_id();

  // The application keeps a handle of itself in a stored callback too.
  auto shortcut_keepsake = std::make_shared<Keepsake>(endings, "shortcut handler");
  const auto answered = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(handle.run_on_main_thread([&, handle, shortcut_keepsake] {
    ASSERT_TRUE(handle.register_global_shortcut(
        Shortcut{}, [handle, shortcut_keepsake](ShortcutState) { (void)handle.config(); }));
    // Past the grant check, which is not what this is about.
    const auto core = handle.core();
    for (const char* command : {"plugin:blocking|work", "plugin:blocking|read"}) {
      core->run_command(*core->commands.find(command), call_of(command, answered));
    }
  }));
  shortcut_keepsake.reset();
  bool both_ran = false;
  std::thread quitter([&] {
    both_ran = blocking->wait_until_running(2);
    handle.exit();  // from another thread, while both commands run
  });
  app->run();
  quitter.join();

  // The loop has ended; the commands finished on their workers once the service was stopped.
  EXPECT_EQ(*answered, 2);
  {
    std::lock_guard lock(endings->mutex);
    EXPECT_EQ(endings->gone, (std::vector<std::string>{"service"}));
  }
  EXPECT_TRUE(handle.alive());

  app.reset();  // the App goes: with it the core, its callbacks and the backend
  EXPECT_FALSE(handle.alive());
  std::lock_guard lock(endings->mutex);
  std::vector<std::string> gone = endings->gone;
  std::sort(gone.begin() + 1, gone.end());
  EXPECT_EQ(gone, (std::vector<std::string>{"service", "backend", "event listener", "exit handler",
                                            "menu listener", "shortcut handler"}));
  for (const auto& thread : endings->threads) EXPECT_EQ(thread, main_thread);
}

TEST(AppEnd, AHandleOutlivingTheApplicationReportsItEnded) {
  std::optional<AppHandle> kept;
  {
    auto app = testing::build_test_app(AppBuilder());
    kept = app.handle();
    EXPECT_TRUE(kept->alive());
  }
  EXPECT_FALSE(kept->alive());
  EXPECT_FALSE(kept->get_window("main"));
  EXPECT_FALSE(kept->run_on_main_thread([] {}));
  EXPECT_FALSE(kept->window_placement("main"));
  EXPECT_FALSE(kept->create_tray(TraySettings{}, {}));
  EXPECT_EQ(kept->listen("event", [](const Json&) {}), 0u);
  kept->spawn([] { ADD_FAILURE() << "ran after the end"; });
  kept->emit("event", Json());
}

TEST(ThreadPool, StopFinishesQueuedTasksAndDropsLaterOnes) {
  ThreadPool pool(2, "tarn-test");
  std::atomic<int> ran = 0;
  for (int i = 0; i < 50; ++i) pool.spawn([&] { ++ran; });
  pool.stop();
  EXPECT_EQ(ran, 50);
  auto dropped = std::make_shared<int>(0);
  pool.spawn([&ran, dropped] { ++ran; });
  EXPECT_EQ(dropped.use_count(), 1);  // not kept either
  pool.stop();                        // a second stop does nothing
  EXPECT_EQ(ran, 50);
}

TEST(ThreadPoolDeathTest, AWorkerStoppingItsOwnPoolPanicsInsteadOfWaitingForItself) {
  EXPECT_DEATH(
      {
        ThreadPool pool(1, "tarn-test");
        std::promise<void> done;
        pool.spawn([&] {
          pool.stop();
          done.set_value();
        });
        done.get_future().wait();
      },
      "stopped by its own worker");
}

}  // namespace
}  // namespace tarn
