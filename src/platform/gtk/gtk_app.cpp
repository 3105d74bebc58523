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

// One web application on one origin: the engine's document-browser cache model keeps the HTTP
// disk cache that a hosted application's bundle needs from launch to launch, but not the
// browser-sized memory caches of the default model.
void tune_web_context(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

}  // namespace

GtkBackend::~GtkBackend() {
  release_shortcuts();
  std::lock_guard lock(post_mutex_);
  closed_ = true;
  posted_.clear();
}

Result<void> GtkBackend::init(const AppConfig& config) {
  main_thread_ = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return Error{std::string("cannot open display") + (display && *display
                                                           ? std::string(" ") + display
                                                           : std::string(": DISPLAY is not set"))};
  }
  g_set_application_name(config.product_name.c_str());
  content_security_policy_ = config.content_security_policy;
  app_origin_ = config.frontend_location;
  while (!app_origin_.empty() && app_origin_.back() == '/') app_origin_.pop_back();
  navigation_ = NavigationPolicy{config.frontend_location, config.extra_navigation_origins};
  frame_origins_ = config.frame_origins;
  devtools_by_default_ = config.devtools_by_default;
  window_icon_ = config.window_icon;

  arguments_ = launch_arguments();
  service_launch_ =
      std::find(arguments_.begin(), arguments_.end(), kServiceOption) != arguments_.end();
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                              G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (service_launch_ ? G_APPLICATION_IS_SERVICE : 0));
  application_.reset(gtk_application_new(config.identifier.c_str(), flags));
  if (!application_) return Error{"invalid application identifier: " + config.identifier};
  GApplication* app = G_APPLICATION(application_.get());
  signals_.connect(app, "command-line", [this](GApplication*, GApplicationCommandLine* line) {
    return on_command_line(line);
  });
  signals_.connect(app, "activate", [this](GApplication*) { on_activate(); });
  signals_.connect(app, "open", [this](GApplication*, GFile** files, int count, const char*) {
    on_open(files, count);
  });
  signals_.connect(app, "shutdown", [this](GApplication*) { on_shutdown(); });

  // Without a session bus GApplication registers as a lone instance; any other failure to
  // register leaves this launch on its own as well, except a service launch: the bus started it
  // to own the identifier, and without the name it can neither serve nor forward anything.
  ErrorSlot error;
  const bool registered = g_application_register(app, nullptr, error.out());
  if (!registered && service_launch_) {
    return Error{
        service_registration_failure(config.identifier, error.message("registration failed"))};
  }
  if (registered && g_application_get_is_remote(app)) {
    role_ = LaunchRole::secondary;
  } else if (registered && g_application_get_dbus_connection(app)) {
    role_ = LaunchRole::primary;
  } else {
    role_ = LaunchRole::standalone;
  }
  // The running instance stays until it is told to quit, windows or not. A later launch only
  // forwards its command line: it never starts the web engine, whose display and GL probing
  // would cost it more than everything else it does.
  if (role_ != LaunchRole::secondary) {
    g_application_hold(app);
    web_context_.reset(make_web_context(config.recovery, config.identifier));
    tune_web_context(web_context_.get());
    // Before any view exists: the engine refuses the setting once a web process runs. Where the
    // sandbox cannot start, the web process would never come up and leave the window blank.
    const SandboxDecision sandbox =
        decide_sandbox(read_sandbox_host(config.sandbox_probe_hides_bwrap));
    webkit_web_context_set_sandbox_enabled(web_context_.get(), sandbox.enabled);
    const char* wayland_display = g_getenv("WAYLAND_DISPLAY");
    const std::string socket = wayland_socket_to_add(wayland_display ? wayland_display : "");
    if (sandbox.enabled && !socket.empty() && g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) {
      webkit_web_context_add_path_to_sandbox(web_context_.get(), socket.c_str(), false);
    }
    sandbox_warning_ = sandbox.warning;
    signals_.connect(
        web_context_.get(), "download-started",
        [this](WebKitWebContext*, WebKitDownload* download) { on_download_started(download); });
  }
  return {};
}

int GtkBackend::forward_launch() {
  if (role_ != LaunchRole::secondary) return 1;
  // GApplication sends the command line with the working directory and waits for the running
  // instance's answer.
  auto arguments = arguments_;
  auto argv = argv_of(arguments);
  return g_application_run(G_APPLICATION(application_.get()), static_cast<int>(arguments.size()),
                           argv.data());
}

void GtkBackend::run(BackendHost& host) {
  host_ = &host;
  // A service launch takes no arguments: it waits for the desktop's Activate or Open.
  std::vector<std::string> arguments =
      service_launch_ ? std::vector<std::string>{arguments_.empty() ? "tarn" : arguments_[0]}
                      : arguments_;
  auto argv = argv_of(arguments);
  g_application_run(G_APPLICATION(application_.get()), static_cast<int>(arguments.size()),
                    argv.data());
  release_shortcuts();  // nothing reports them any more
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(post_mutex_);
  closed_ = true;
  dropped.swap(posted_);
}

// The first thing the application is asked to do starts it: windows, then setup.
void GtkBackend::start_once(const std::vector<std::string>& opened_urls) {
  if (started_ || !host_) return;
  started_ = true;
  // Logged once the log service runs, which is after init.
  if (!sandbox_warning_.empty()) log(Level::warn, "sandbox", sandbox_warning_);
  host_->loop_ready(opened_urls);
}

int GtkBackend::on_command_line(GApplicationCommandLine* command_line) {
  if (!g_application_command_line_get_is_remote(command_line)) {
    start_once({});  // this process's own command line
    return 0;
  }
  start_once({});
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> arguments(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  host_->second_launch(arguments, cwd ? cwd : "");
  return 0;
}

void GtkBackend::on_activate() {
  if (!started_) {
    start_once({});
    return;
  }
  host_->activated();
}

void GtkBackend::on_open(GFile** files, int count) {
  auto uris = uris_of(files, count);
  if (!started_) {
    start_once(uris);  // D-Bus activation to open these: they are the launch's own
    return;
  }
  host_->urls_opened(uris);
}

// Runs before GtkApplication's own shutdown, while the windows still exist.
void GtkBackend::on_shutdown() {
  if (started_ && host_) host_->exiting();
}

void GtkBackend::quit() {
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkBackend*>(data);
        if (self->application_) g_application_quit(G_APPLICATION(self->application_.get()));
        return G_SOURCE_REMOVE;
      },
      this);
}

bool GtkBackend::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(post_mutex_);
    if (closed_) return false;
    wake = posted_.empty();
    posted_.push_back(std::move(task));
  }
  if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain_posted, this, nullptr);
  return true;
}

bool GtkBackend::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(post_mutex_);
    if (closed_) return false;
  }
  using Task = std::function<void()>;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
  return true;
}

gboolean GtkBackend::drain_posted(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(self->post_mutex_);
    tasks.swap(self->posted_);
  }
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

bool GtkBackend::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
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
          ? g_desktop_app_info_launch_uris_as_manager(
                G_DESKTOP_APP_INFO(app.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH,
                restore_user_file_mask, nullptr, nullptr, nullptr, error.out())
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
