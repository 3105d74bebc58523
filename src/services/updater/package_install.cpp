/*
 * Puts an update in place in one of two ways: by swapping a file on disk, or by driving one
 * PackageKit transaction over a connection opened for it. The file route turns a failure of
 * replace_file into a message that fits the step that failed. The bus route creates a transaction,
 * subscribes to its signals, starts the installation and then runs this thread's main context
 * until a handler, the cancel flag or a closed connection ends the wait. The handlers write to a
 * TransactionState on the stack, so they must be unsubscribed before it goes; the order in which
 * the guards are declared sees to that.
 */
#include "services/updater/package_install.hpp"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <system_error>

#include "framework/file_io.hpp"
#include "services/updater/glib_thread.hpp"

namespace tarn {
namespace {

// ---- D-Bus -------------------------------------------------------------------------------------

constexpr const char* kPackageKit = "org.freedesktop.PackageKit";
constexpr const char* kPackageKitPath = "/org/freedesktop/PackageKit";
constexpr const char* kTransactionInterface = "org.freedesktop.PackageKit.Transaction";
constexpr guint32 kExitSuccess = 1;

// Owns at most one GError. GLib wants an empty slot for a new error, so one owner can serve
// several calls in turn only while the earlier ones succeeded. install_with_package_kit therefore
// returns at the first failure it keeps in `error`, and gives the call whose failure it ignores an
// owner of its own.
struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  std::string text() const { return error ? error->message : "unknown error"; }
};

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// What the transaction reported, filled by signal handlers on this thread.
struct TransactionState {
  std::optional<guint32> exit;
  std::string error_details;
  bool package_kit_gone = false;
};

// Words for the exit value of the Finished signal, used in the failure message. Success is dealt
// with before this is called, so the default is left for 0 and for values above 11.
const char* exit_name(guint32 exit) {
  switch (exit) {
    case 2:
      return "failed";
    case 3:
      return "cancelled";
    case 4:
      return "a signing key is required";
    case 5:
      return "a licence agreement is required";
    case 6:
      return "killed";
    case 7:
      return "a media change is required";
    case 8:
      return "untrusted packages are refused";
    case 9:
      return "cancelled for a more important transaction";
    case 10:
      return "skipped";
    case 11:
      return "the package database needs repair";
    default:
      return "ended without success";
  }
}

// Whether a method call failed because nobody provides PackageKit on the bus.
bool is_absent(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED);
}

// Returns null with `error` set when the call fails. A floating `parameters`, as g_variant_new
// returns it, is consumed by the call, so callers do not release it. A null `reply` accepts a
// reply of whatever type.
VariantPtr call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                GVariant* parameters, const GVariantType* reply, GErrorOwner& error) {
  // No time-out of the bus's own: authorisation waits for the user.
  return VariantPtr(g_dbus_connection_call_sync(bus, kPackageKit, path, interface, method,
                                                parameters, reply, G_DBUS_CALL_FLAGS_NONE, G_MAXINT,
                                                nullptr, error.out()));
}

}  // namespace

Result<void> replace_file_atomically(const std::filesystem::path& target,
                                     std::span<const std::uint8_t> bytes) {
  const auto failed = replace_file(
      target, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, {.mode = 0755});
  // replace_file reports a failure or nothing, so an empty result is the success here.
  if (!failed) return {};
  const std::string why = std::generic_category().message(failed->error);
  const std::string& temporary = failed->temporary;
  switch (failed->step) {
    case ReplaceStep::make_folders:
    case ReplaceStep::create_temporary:
      return Error{"cannot write beside " + target.string() + ": " + why};
    case ReplaceStep::set_mode:
      return Error{"cannot make " + temporary + " executable: " + why};
    case ReplaceStep::sync:
      return Error{"cannot sync " + temporary + ": " + why};
    case ReplaceStep::rename:
      return Error{"cannot replace " + target.string() + ": " + why};
    // These two share the message after the switch. They are listed instead of left to a default
    // so that a compiler that checks switches over enums can point out a step added later.
    case ReplaceStep::write:
    case ReplaceStep::close:
      break;
  }
  return Error{"cannot write " + temporary + ": " + why};
}

PackageKitOutcome install_with_package_kit(const std::filesystem::path& package,
                                           const std::atomic<bool>& cancelled) {
  // Comes before the connection and the subscriptions: GDBus delivers signals to the context that
  // is the thread's default when the subscription is made, and the loop below iterates this one.
  // Being declared first, it is also destroyed last.
  ThreadContext context;
  GErrorOwner error;
  // A connection of its own: the shared one would end the process if the system bus went away.
  std::unique_ptr<gchar, decltype(&g_free)> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()), g_free);
  if (!address) return {HandOver::no_package_kit, "no system bus: " + error.text()};
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) return {HandOver::no_package_kit, "the system bus is not reachable: " + error.text()};
  // Destroyed after `unsubscribe` and before `bus`, so the connection closes once the handlers are
  // gone and while the reference to it is still held.
  struct CloseOnExit {
    GDBusConnection* bus;
    ~CloseOnExit() { g_dbus_connection_close_sync(bus, nullptr, nullptr); }
  } close_on_exit{bus.get()};

  auto created = call(bus.get(), kPackageKitPath, kPackageKit, "CreateTransaction", nullptr,
                      G_VARIANT_TYPE("(o)"), error);
  if (!created) {
    // This is the last place that can answer no_package_kit. Once a transaction exists, PackageKit
    // is known to be there, and later errors count as a failed installation.
    return {is_absent(error.error) ? HandOver::no_package_kit : HandOver::failed,
            "PackageKit: " + error.text()};
  }
  const gchar* transaction = nullptr;
  // "&o" borrows the string from `created`, hence the copy into `path`, which the later calls use.
  g_variant_get(created.get(), "(&o)", &transaction);
  const std::string path = transaction;

  TransactionState state;
  // Both signals are subscribed to before InstallFiles is called, so a transaction that ends at
  // once is not missed. The object path limits them to this transaction.
  const guint finished = g_dbus_connection_signal_subscribe(
      bus.get(), kPackageKit, kTransactionInterface, "Finished", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer user) {
        // g_variant_get must be given a format that matches the value, so a signal with another
        // signature is ignored.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
        guint32 exit = 0, runtime = 0;
        g_variant_get(parameters, "(uu)", &exit, &runtime);
        static_cast<TransactionState*>(user)->exit = exit;
      },
      &state, nullptr);
  const guint error_code = g_dbus_connection_signal_subscribe(
      bus.get(), kPackageKit, kTransactionInterface, "ErrorCode", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer user) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        guint32 code = 0;
        const gchar* details = nullptr;
        g_variant_get(parameters, "(u&s)", &code, &details);
        // `details` points into the signal's parameters and is copied here. If several errors are
        // reported, the last one is kept.
        static_cast<TransactionState*>(user)->error_details = details;
      },
      &state, nullptr);
  // A PackageKit that exits halfway sends no Finished; without this watch the loop would then wait
  // until the user cancels.
  const guint owner = g_bus_watch_name_on_connection(
      bus.get(), kPackageKit, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer user) {
        static_cast<TransactionState*>(user)->package_kit_gone = true;
      },
      &state, nullptr);
  // Declared after `state` and so destroyed before it: the handlers hold a plain pointer to
  // `state`.
  struct Unsubscribe {
    GDBusConnection* bus;
    guint finished, error_code, owner;
    ~Unsubscribe() {
      g_bus_unwatch_name(owner);
      g_dbus_connection_signal_unsubscribe(bus, error_code);
      g_dbus_connection_signal_unsubscribe(bus, finished);
    }
  } unsubscribe{bus.get(), finished, error_code, owner};

  // The user is there to answer an authorisation request.
  const gchar* hints[] = {"interactive=true", nullptr};
  // The hints are not essential, so a failure to set them is dropped. It must not land in `error`,
  // which has to be empty for InstallFiles.
  GErrorOwner ignored;
  (void)call(bus.get(), path.c_str(), kTransactionInterface, "SetHints",
             g_variant_new("(^as)", hints), nullptr, ignored);

  const std::string file = package.string();
  const gchar* files[] = {file.c_str(), nullptr};
  // A reply only means that the installation was accepted; how it ended comes later with Finished.
  auto started = call(bus.get(), path.c_str(), kTransactionInterface, "InstallFiles",
                      g_variant_new("(t^as)", guint64{0}, files), nullptr, error);
  if (!started) return {HandOver::failed, "PackageKit refused the package: " + error.text()};

  // Signals arrive on this thread's context; a short tick notices a cancellation.
  std::unique_ptr<GSource, decltype(&g_source_unref)> tick(g_timeout_source_new(250),
                                                           g_source_unref);
  // Does no work, but has to return G_SOURCE_CONTINUE: a source that fires once and is removed
  // would leave the blocking iteration below with nothing to wake it for a later cancellation.
  g_source_set_callback(
      tick.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick.get(), context.get());
  // Each iteration blocks until some source is ready, so a raised cancel flag is seen after about
  // 250 ms at the latest.
  while (!state.exit && !state.package_kit_gone && !cancelled.load() &&
         !g_dbus_connection_is_closed(bus.get())) {
    g_main_context_iteration(context.get(), TRUE);
  }
  g_source_destroy(tick.get());

  // The recorded exit is looked at before the cancel flag, so an installation that finished just
  // as the user cancelled is still reported as installed. An empty `exit` compares unequal to the
  // constant.
  if (state.exit == kExitSuccess) return {HandOver::installed, ""};
  if (state.exit) {
    return {HandOver::failed, std::string("PackageKit did not install the package (") +
                                  exit_name(*state.exit) + ")" +
                                  (state.error_details.empty() ? "" : ": " + state.error_details)};
  }
  if (cancelled.load()) return {HandOver::failed, "the installation was cancelled"};
  return {HandOver::failed, "PackageKit went away before the installation finished"};
}

}  // namespace tarn
