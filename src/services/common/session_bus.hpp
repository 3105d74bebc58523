#pragma once
// Asynchronous method calls on the user's session bus, for the services that talk to the desktop
// (notifications, the file manager). Nothing here blocks: the bus is reached and called in the
// background and the answer comes back on the thread-default main context of the caller, which for
// page commands is the main thread's loop.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/result.hpp"

namespace tarn {

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct BusCall {
  std::string destination;  // a bus name: "org.freedesktop.Notifications"
  std::string path;
  std::string interface;
  std::string method;
};

// Calls `call` with `parameters` (a floating tuple, or nullptr for none; taken in any case) and
// answers the reply tuple, or the error text. Main thread; `done` runs on the main thread.
void call_session_bus(const BusCall& call, GVariant* parameters,
                      std::function<void(Result<VariantPtr>)> done);

// The session bus once it is reached (shared, never closed), or the reason there is none.
// Main thread; `done` runs on the main thread.
void with_session_bus(std::function<void(GDBusConnection*, const std::string& error)> done);

}  // namespace tarn
