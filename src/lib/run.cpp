#include "lib/run.hpp"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatcher.hpp"
#include "config/shell_config_builder.hpp"
#include "framework/menu.hpp"
#include "framework/private_files.hpp"
#include "framework/process.hpp"
#include "lib/command_line.hpp"
#include "lib/handover.hpp"
#include "lib/setup.hpp"
#include "logging/log_settings.hpp"
#include "logging/panic_hook.hpp"
#include "logging/shell_log.hpp"
#include "services/deep_link/deep_link_service.hpp"
#include "services/dialog/dialog_service.hpp"
#include "services/global_shortcut/global_shortcut_service.hpp"
#include "services/log/log_service.hpp"
#include "services/notification/notification_service.hpp"
#include "services/opener/opener_service.hpp"
#include "services/shell/shell_service.hpp"
#include "services/single_instance/single_instance_service.hpp"
#include "services/updater/updater_service.hpp"
#include "services/window_state/window_state_service.hpp"

namespace tarn {
namespace {

constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;

// Builds the configuration on its own thread with an 8 MiB stack and waits for it. Not on the main
// thread: its stack size is the user's limit (`ulimit -s`), and the configuration step is promised
// 8 MiB whatever that limit is.
ShellConfig build_config_on_config_thread(const BuildSettings& settings) {
  struct Work {
    const BuildSettings& settings;
    std::optional<ShellConfig> result;
  } work{settings, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigStackSize);
  pthread_t thread;
  const int failed = pthread_create(
      &thread, &attributes,
      [](void* out) -> void* {
        pthread_setname_np(pthread_self(), "tarn-config");
        auto* work = static_cast<Work*>(out);
        work->result.emplace(build_shell_config(work->settings));
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  if (failed) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*work.result);
}

// A setting the test flavour's end-to-end tests give through the environment; none in any other
// build.
const char* test_setting(const char* name) {
  return build_settings().test_hooks ? std::getenv(name) : nullptr;
}

// The test flavour's end-to-end tests serve a release feed of their own: its address, the key
// they sign with, the certificate authority of their server and stand-in package databases.
BuildSettings settings_of_this_run() {
  BuildSettings settings = build_settings();
  for (auto [name, value] : {std::pair{"TARN_TEST_UPDATE_FEED_URL", &settings.release_feed_url},
                             std::pair{"TARN_TEST_UPDATE_PUBKEY", &settings.update_pubkey},
                             std::pair{"TARN_TEST_UPDATE_CA_FILE", &settings.update_ca_file}}) {
    if (const char* set = test_setting(name)) *value = set;
  }
  return settings;
}

// The configuration's updater options, with the test flavour's stand-in package databases.
UpdaterOptions updater_options(const ShellConfig& config) {
  UpdaterOptions options = config.services.updater;
  if (const char* dpkg = test_setting("TARN_TEST_DPKG_ADMINDIR")) options.dpkg_admin_dir = dpkg;
  if (const char* rpm = test_setting("TARN_TEST_RPM_DBPATH")) options.rpm_db_path = rpm;
  return options;
}

// The test flavour lets end-to-end tests move the splash fallback out of their way (or into it)
// instead of racing it.
std::chrono::milliseconds splash_fallback_delay() {
  const char* milliseconds = test_setting("TARN_TEST_SPLASH_FALLBACK_MS");
  if (!milliseconds) return kSplashFallbackDelay;
  unsigned long value = 0;
  const auto [end, error] =
      std::from_chars(milliseconds, milliseconds + std::strlen(milliseconds), value);
  if (error != std::errc() || *end != '\0') return kSplashFallbackDelay;
  return std::chrono::milliseconds(value);
}

// The test flavour shortens the recovery's waits so that end-to-end tests see retries and
// hangs within seconds; the unit tests hold the real schedule.
RecoverySettings recovery_settings() {
  RecoverySettings recovery;
  for (auto [name, value] :
       {std::pair{"TARN_TEST_RETRY_FIRST_MS", &recovery.first_retry},
        std::pair{"TARN_TEST_RETRY_MAX_MS", &recovery.max_retry},
        std::pair{"TARN_TEST_PING_INTERVAL_MS", &recovery.ping_interval},
        std::pair{"TARN_TEST_PING_GRACE_MS", &recovery.ping_grace},
        std::pair{"TARN_TEST_MEMORY_CHECK_MS", &recovery.memory_check_interval}}) {
    const char* set = test_setting(name);
    if (!set) continue;
    unsigned long parsed = 0;
    const auto [end, error] = std::from_chars(set, set + std::strlen(set), parsed);
    if (error == std::errc() && *end == '\0' && parsed > 0)
      *value = std::chrono::milliseconds(parsed);
  }
  if (const char* limit = test_setting("TARN_TEST_PAGE_MEMORY_LIMIT_MB")) {
    std::uint32_t parsed = 0;
    const auto [end, error] = std::from_chars(limit, limit + std::strlen(limit), parsed);
    if (error == std::errc() && *end == '\0') recovery.page_memory_limit_mb = parsed;
  }
  return recovery;
}

// The test flavour's end-to-end tests add show shortcuts of their own, in the menu's accelerator
// grammar and separated by spaces ("Ctrl+Alt+, Ctrl+Alt+="): keys no desktop has taken, so that
// every key the grammar names can be grabbed and pressed. A refusal is logged, not dropped.
void register_test_show_shortcuts(const AppHandle& app) {
  const char* texts = test_setting("TARN_TEST_SHOW_SHORTCUTS");
  if (!texts) return;
  std::string_view rest = texts;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    const std::string text(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (text.empty()) continue;
    auto shortcut = parse_accelerator(text);
    auto registered = shortcut ? GlobalShortcutService::register_shortcut(app, shortcut.value(),
                                                                          handle_show_shortcut)
                               : Result<void>(shortcut.error());
    if (!registered) {
      shell_log(Level::warn,
                "cannot register the shortcut " + text + ": " + registered.error().message);
    }
  }
}

Result<void> setup(const AppHandle& app) {
  auto done = setup_app(app, splash_fallback_delay());
  if (done) register_test_show_shortcuts(app);
  if (done && test_setting("TARN_TEST_PANIC")) {
    (void)app.run_on_main_thread([] { panic("test panic requested"); });
  }
  return done;
}

// Prints the answer to a command line that asks for one (--version, --help) and ends the process
// with its status; otherwise names the options it does not know and returns: the shell starts, or
// hands the launch to the running instance. Main thread, before the backend exists: the answer
// needs no display, no session bus and no running instance.
void answer_command_line_or_continue() {
  const auto answer = answer_command_line(
      launch_arguments(), ProgramFacts{std::string(product_name()), std::string(product_version()),
                                       build_settings().identifier});
  std::fputs(answer.standard_error.c_str(), stderr);
  if (!answer.answered) return;
  std::fputs(answer.standard_output.c_str(), stdout);
  // An answer that could not be written (standard output closed or full) is not a success.
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  std::exit(answer.exit_status == 0 && !written ? 1 : answer.exit_status);
}

}  // namespace

void run() {
  // First of all, before any thread or process of the engine starts: what they write is private.
  make_new_files_private();
  answer_command_line_or_continue();
  run(make_platform_backend());
}

void run(std::unique_ptr<Backend> backend) {
  install_panic_hook();
  const BuildSettings settings = settings_of_this_run();

  // The configuration first: the services are made with their options from it.
  const ShellConfig shell_config = build_config_on_config_thread(settings);
  AppBuilder builder;
  builder.service(std::make_unique<LogService>(shell_log_settings()))
      .service(std::make_unique<SingleInstanceService>(route_second_launch))
      .service(std::make_unique<ShellService>())
      .service(std::make_unique<OpenerService>())
      .service(std::make_unique<DialogService>())
      .service(std::make_unique<NotificationService>())
      .service(std::make_unique<DeepLinkService>(shell_config.services.deep_link))
      .service(std::make_unique<UpdaterService>(updater_options(shell_config)))
      .service(std::make_unique<GlobalShortcutService>())
      .service(std::make_unique<WindowStateService>());
  builder.commands(add_shell_commands);
  builder.setup(setup);
  builder.on_window_event(handle_window_event);

  AppConfig config = app_config(shell_config);
  config.recovery = recovery_settings();
  config.sandbox_probe_hides_bwrap = test_setting("TARN_TEST_SANDBOX_NO_BWRAP") != nullptr;

  // Without a display there is nothing to show, and a service launch whose name another process
  // holds has nothing to serve: say so plainly instead of crashing.
  if (auto connected = backend->init(config); !connected) {
    std::fprintf(stderr, "tarn-desktop: %s\n", connected.error().message.c_str());
    std::exit(1);
  }
  auto app = builder.build(std::move(config), std::move(backend));
  if (!app) panic("error while running tarn application: " + app.error().message);
  // Before the first window starts the engine's processes, which write into them.
  make_app_folders_private(app.value().handle());
  app.value().run();
}

}  // namespace tarn
