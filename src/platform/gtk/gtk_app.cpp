// The application object and its loop. GtkApplication, under the application identifier, decides
// which process is the running instance: a later launch forwards its command line (arguments and
// working directory) to it and exits with its answer; launchers' Activate and the desktop's Open
// reach the running instance on the session bus; D-Bus activation starts it as a service.

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <algorithm>

#include "framework/log.hpp"
#include "framework/private_files.hpp"
#include "framework/process.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_image_decoder.hpp"
#include "platform/gtk/gtk_sandbox.hpp"
#include "platform/gtk/gtk_user_folders.hpp"
#include "platform/gtk/gtk_web_context.hpp"

namespace tarn::gtk {
namespace {

constexpr const char* kServiceOption = "--gapplication-service";

// argv for GApplication: pointers into `arguments`, NULL-terminated.
std::vector<char*> argv_of(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

std::vector<std::string> uris_of(GFile** files, int count) {
  std::vector<std::string> uris;
  for (int i = 0; i < count; ++i) {
    GCharPtr uri(g_file_get_uri(files[i]));
    if (uri) uris.emplace_back(uri.get());
  }
  return uris;
}

// Why a service launch could not take `identifier` on the session bus (GApplication's `why`),
// in words for whoever started it. Asks the bus whether another process owns the name. Blocking;
// the main thread before the loop runs.
std::string service_registration_failure(const std::string& identifier, const char* why) {
  bool owned = false;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      gboolean has_owner = FALSE;
      g_variant_get(reply, "(b)", &has_owner);
      owned = has_owner;
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  if (owned) {
    return "another instance already runs as " + identifier +
           " on the session bus; this service launch exits";
  }
  return "cannot run as the service " + identifier + " on the session bus: " + why;
}

}  // namespace

GtkBackend::GtkBackend() : GtkDialogs(shared_) {}

GtkBackend::~GtkBackend() {
  shortcuts_.release();
  close_loop();
}

Result<void> GtkBackend::init(const AppConfig& config) {
  take_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return Error{std::string("cannot open display") + (display && *display
                                                           ? std::string(" ") + display
                                                           : std::string(": DISPLAY is not set"))};
  }
  g_set_application_name(config.product_name.c_str());
  PageRules& rules = shared_.rules;
  rules.content_security_policy = config.content_security_policy;
  rules.app_origin = config.frontend_location;
  while (!rules.app_origin.empty() && rules.app_origin.back() == '/') rules.app_origin.pop_back();
  rules.navigation = NavigationPolicy{config.frontend_location, config.extra_navigation_origins};
  rules.frame_origins = config.frame_origins;
  rules.devtools_by_default = config.devtools_by_default;
  rules.window_icon = config.window_icon;

  launch_.arguments = launch_arguments();
  launch_.service = std::find(launch_.arguments.begin(), launch_.arguments.end(), kServiceOption) !=
                    launch_.arguments.end();
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                              G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (launch_.service ? G_APPLICATION_IS_SERVICE : 0));
  shared_.application.reset(gtk_application_new(config.identifier.c_str(), flags));
  if (!shared_.application) return Error{"invalid application identifier: " + config.identifier};
  GApplication* app = G_APPLICATION(shared_.application.get());
  SignalScope& signals = shared_.signals;
  signals.connect(app, "command-line", [this](GApplication*, GApplicationCommandLine* line) {
    start_once({});
    if (!g_application_command_line_get_is_remote(line)) return 0;  // this process's own
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    shared_.host->second_launch(arguments, cwd ? cwd : "");
    return 0;
  });
  signals.connect(app, "activate", [this](GApplication*) {
    if (!launch_.started) {
      start_once({});
      return;
    }
    shared_.host->activated();
  });
  signals.connect(app, "open", [this](GApplication*, GFile** files, int count, const char*) {
    auto uris = uris_of(files, count);
    if (!launch_.started) {
      start_once(uris);  // D-Bus activation to open these: they are the launch's own
      return;
    }
    shared_.host->urls_opened(uris);
  });
  // Runs before GtkApplication's own shutdown, while the windows still exist.
  signals.connect(app, "shutdown", [this](GApplication*) {
    if (launch_.started && shared_.host) shared_.host->exiting();
  });

  // Without a session bus GApplication registers as a lone instance; any other failure to
  // register leaves this launch on its own as well, except a service launch: the bus started it
  // to own the identifier, and without the name it can neither serve nor forward anything.
  ErrorSlot error;
  const bool registered = g_application_register(app, nullptr, error.out());
  if (!registered && launch_.service) {
    return Error{
        service_registration_failure(config.identifier, error.message("registration failed"))};
  }
  if (registered && g_application_get_is_remote(app)) {
    launch_.role = LaunchRole::secondary;
  } else if (registered && g_application_get_dbus_connection(app)) {
    launch_.role = LaunchRole::primary;
  } else {
    launch_.role = LaunchRole::standalone;
  }
  // The running instance stays until it is told to quit, windows or not. A later launch only
  // forwards its command line: it never starts the web engine, whose display and GL probing
  // would cost it more than everything else it does.
  if (launch_.role != LaunchRole::secondary) {
    g_application_hold(app);
    shared_.web_context = make_web_context(config.recovery, config.identifier);
    WebKitWebContext* context = shared_.web_context.get();
    // Before any view exists: the engine refuses the setting once a web process runs. Where the
    // sandbox cannot start, the web process would never come up and leave the window blank.
    const SandboxDecision sandbox =
        decide_sandbox(read_sandbox_host(config.sandbox_probe_hides_bwrap));
    webkit_web_context_set_sandbox_enabled(context, sandbox.enabled);
    const char* wayland_display = g_getenv("WAYLAND_DISPLAY");
    const std::string socket = wayland_socket_to_add(wayland_display ? wayland_display : "");
    if (sandbox.enabled && !socket.empty() && g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) {
      webkit_web_context_add_path_to_sandbox(context, socket.c_str(), false);
    }
    launch_.sandbox_warning = sandbox.warning;
    watch_downloads(shared_);
  }
  return {};
}

int GtkBackend::forward_launch() {
  if (launch_.role != LaunchRole::secondary) return 1;
  // GApplication sends the command line with the working directory and waits for the running
  // instance's answer.
  auto arguments = launch_.arguments;
  auto argv = argv_of(arguments);
  return g_application_run(G_APPLICATION(shared_.application.get()),
                           static_cast<int>(arguments.size()), argv.data());
}

void GtkBackend::run(BackendHost& host) {
  shared_.host = &host;
  // A service launch takes no arguments: it waits for the desktop's Activate or Open.
  const auto& own = launch_.arguments;
  std::vector<std::string> arguments =
      launch_.service ? std::vector<std::string>{own.empty() ? "tarn" : own[0]} : own;
  auto argv = argv_of(arguments);
  g_application_run(G_APPLICATION(shared_.application.get()), static_cast<int>(arguments.size()),
                    argv.data());
  shortcuts_.release();  // nothing reports them any more
  close_loop();
  // The framework ends next, and the windows with the backend after it: nothing of them
  // reports to it any more.
  shared_.host = nullptr;
}

void GtkBackend::start_once(const std::vector<std::string>& opened_urls) {
  if (launch_.started || !shared_.host) return;
  launch_.started = true;
  // Logged once the log service runs, which is after init.
  if (!launch_.sandbox_warning.empty()) log(Level::warn, "sandbox", launch_.sandbox_warning);
  shared_.host->loop_ready(opened_urls);
}

void GtkBackend::quit() {
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkBackend*>(data);
        if (self->shared_.application)
          g_application_quit(G_APPLICATION(self->shared_.application.get()));
        return G_SOURCE_REMOVE;
      },
      this);
}

std::string GtkBackend::user_folder(UserFolder folder) {
  return user_folder_path(folder);
}

namespace {

// Runs in the started program's process before it execs: it creates files with the user's mask,
// not the shell's private one. Only async-signal-safe calls.
void restore_user_file_mask(gpointer) {
  ::umask(user_file_mask());
}

}  // namespace

// The default application for the URL's scheme, or for the file's type, as GIO's own launch
// chooses it. A program it starts gets the user's file-creation mask back.
Result<void> GtkBackend::open_external(const std::string& url) {
  ErrorSlot error;
  GObjectPtr<GAppInfo> app;
  if (GCharPtr scheme(g_uri_parse_scheme(url.c_str())); scheme && *scheme.get())
    app = adopt(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!app) {
    auto file = adopt(g_file_new_for_uri(url.c_str()));
    app = adopt(g_file_query_default_handler(file.get(), nullptr, error.out()));
  }
  if (!app) return Error{error.message(("no application for " + url).c_str())};
  GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
  const bool launched =
      G_IS_DESKTOP_APP_INFO(app.get())
          ? g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app.get()), &uris, nullptr,
                                                      G_SPAWN_SEARCH_PATH, restore_user_file_mask,
                                                      nullptr, nullptr, nullptr, error.out())
          : g_app_info_launch_uris(app.get(), &uris, nullptr, error.out());
  if (!launched) return Error{error.message(("no application for " + url).c_str())};
  return {};
}

Result<Image> GtkBackend::decode_image(const std::vector<std::uint8_t>& bytes,
                                       const ImageSizeCheck& admit) {
  return decode_image_bytes(bytes, admit);
}

}  // namespace tarn::gtk

namespace tarn {

std::unique_ptr<Backend> make_platform_backend() {
  return std::make_unique<gtk::GtkBackend>();
}

}  // namespace tarn
