// The program a launch runs first. It links GLib and GIO alone: a launch the running instance
// takes (a second launch, a tarn:// link clicked in another program) costs a look at the session
// bus and one call there, not the mapping and relocation of the web engine's libraries, which
// come before main and take longer than all the rest. Every other launch becomes the shell
// proper by exec: the same process, command line and environment, so GtkApplication's
// registration there still decides between two first launches, as it did before this program
// existed.
//
// Built once per flavour; the compile definitions name what differs:
//   TARN_LAUNCHER_IDENTIFIER  the application identifier, its well-known name on the bus
//   TARN_SHELL_NAME           the shell proper's file name
//   TARN_SHELL_FOLDER         where it is installed, relative to the launcher's folder

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/launch_choice.hpp"

namespace tarn::launcher {
namespace {

constexpr const char* kIdentifier = TARN_LAUNCHER_IDENTIFIER;
constexpr const char* kShellName = TARN_SHELL_NAME;
constexpr const char* kShellFolder = TARN_SHELL_FOLDER;

// GApplication's own platform data (the working directory), plus the startup notification id
// GtkApplication would send: the running instance needs it to take the focus for the window it
// shows.
GApplicationClass* application_parent_class = nullptr;

void add_platform_data(GApplication* application, GVariantBuilder* builder) {
  application_parent_class->add_platform_data(application, builder);
  const char* startup_id = g_getenv("DESKTOP_STARTUP_ID");
  if (startup_id && g_utf8_validate(startup_id, -1, nullptr)) {
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id));
  }
}

GType launcher_application_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_APPLICATION, "TarnLauncherApplication", sizeof(GApplicationClass),
      [](gpointer type_class, gpointer) {
        application_parent_class =
            static_cast<GApplicationClass*>(g_type_class_peek_parent(type_class));
        static_cast<GApplicationClass*>(type_class)->add_platform_data = add_platform_data;
      },
      sizeof(GApplication), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// The unique connection name that owns `name` on the bus, or none. Asks the bus itself, which
// never starts a service for it. Blocking.
std::optional<std::string> name_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  if (!reply) return std::nullopt;
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string result(owner);
  g_variant_unref(reply);
  return result;
}

// What the running instance printed on our standard error while it had the command line; held
// back until it is known that it answered (GIO prints a failed call's error there too).
std::string held_errors;

void hold_error(const char* text) {
  held_errors += text;
}

// Hands the command line and working directory to the instance that owns the identifier and
// returns its exit status; none when no instance runs (no session bus, the name not owned) or it
// went away before it answered, so that the shell proper starts instead. Blocking; main thread.
std::optional<int> forward_to_running_instance(int argc, char** argv) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  const std::optional<std::string> owner = name_owner(bus, kIdentifier);
  std::optional<int> status;
  if (owner) {
    // A launcher never takes the name: GApplication only calls the instance that has it.
    auto* application = G_APPLICATION(
        g_object_new(launcher_application_type(), "application-id", kIdentifier, "flags",
                     G_APPLICATION_IS_LAUNCHER | G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
    if (g_application_register(application, nullptr, nullptr)) {
      const GPrintFunc printerr = g_set_printerr_handler(hold_error);
      const int answer = g_application_run(application, argc, argv);
      g_set_printerr_handler(printerr);
      // A failed call also ends with 1: the answer counts if the same instance still runs.
      if (answer == 0 || name_owner(bus, kIdentifier) == owner) {
        std::fputs(held_errors.c_str(), stderr);
        status = answer;
      }
    }
    g_object_unref(application);
  }
  g_object_unref(bus);
  return status;
}

// The name this program was started under, for its one error line.
std::string program_name(int argc, char** argv) {
  if (argc < 1 || !argv[0] || !*argv[0]) return "tarn-desktop";
  const char* slash = std::strrchr(argv[0], '/');
  return slash ? slash + 1 : argv[0];
}

// Becomes the shell proper, found by this program's own path (never by PATH), with the same
// command line (argv[0] included, so that the shell names itself as the user started it) and
// environment. Returns only when it cannot, with the status to exit with.
int start_shell(int argc, char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  int failure = error ? error.value() : ENOENT;
  std::string tried = error ? "/proc/self/exe" : kShellName;
  for (const auto& location : shell_locations(self.string(), kShellName, kShellFolder)) {
    tried = location.string();
    if (access(location.c_str(), X_OK) != 0) {
      failure = errno;
      continue;
    }
    execv(location.c_str(), argv);
    failure = errno;
    break;
  }
  const std::string program = program_name(argc, argv);
  std::fprintf(stderr, "%s: cannot start %s: %s\n", program.c_str(), tried.c_str(),
               std::strerror(failure));
  return 1;
}

}  // namespace
}  // namespace tarn::launcher

int main(int argc, char** argv) {
  using namespace tarn::launcher;
  const std::vector<std::string> arguments(argv, argv + argc);
  if (choose_launch(arguments) == LaunchChoice::forward_if_running) {
    if (const auto status = forward_to_running_instance(argc, argv)) return *status;
  }
  return start_shell(argc, argv);
}
