/*
 * Reaches the session bus and calls methods on it asynchronously through GIO. A call first takes
 * hold of its parameters, then waits for the connection, then sends; the caller's callback travels
 * on the heap as the user data of each GIO completion. A missing bus or a failed call reaches it
 * as error text.
 */
#include "services/common/session_bus.hpp"

namespace tarn {
namespace {

constexpr int kCallTimeoutMs = 25000;

std::string error_text(GError* error, const char* fallback) {
  if (!error) return fallback;
  // The remote error's D-Bus name is noise for a page: keep the human part.
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

}  // namespace

void with_session_bus(std::function<void(GDBusConnection*, const std::string&)> done) {
  using Done = std::function<void(GDBusConnection*, const std::string&)>;
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes back the heap copy made with new below, so it is freed once the callback has run.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        // One reference to the shared connection is kept for the life of the process, so that
        // signal subscriptions on it outlive the call that made them.
        static GDBusConnection* kept = nullptr;
        // Each finish returns a reference of its own: the first is kept, a later one dropped, so
        // the count does not grow with every call.
        if (bus && !kept) {
          kept = bus;
        } else if (bus) {
          g_object_unref(bus);
        }
        (*done)(bus, bus ? std::string() : error_text(error, "no session bus"));
        if (error) g_error_free(error);
      },
      new Done(std::move(done)));
}

void call_session_bus(const BusCall& call, GVariant* parameters,
                      std::function<void(Result<VariantPtr>)> done) {
  // Sinking makes a floating reference an owned one, so the parameters survive the wait for the
  // bus and are released even when there is none.
  if (parameters) g_variant_ref_sink(parameters);
  VariantPtr owned(parameters);
  // std::function needs a copyable callable, hence shared_ptr in place of the move-only
  // VariantPtr.
  with_session_bus([call, owned = std::shared_ptr<GVariant>(owned.release(), GVariantUnref()),
                    done = std::move(done)](GDBusConnection* bus,
                                            const std::string& error) mutable {
    if (!bus) {
      done(Error{error});
      return;
    }
    using Done = std::function<void(Result<VariantPtr>)>;
    g_dbus_connection_call(
        bus, call.destination.c_str(), call.path.c_str(), call.interface.c_str(),
        call.method.c_str(), owned.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) {
            (*done)(VariantPtr(reply));
          } else {
            (*done)(Error{error_text(error, "the call failed")});
          }
          if (error) g_error_free(error);
        },
        new Done(std::move(done)));
  });
}

}  // namespace tarn
