#include "logging/glib_log.hpp"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/log.hpp"

namespace tarn {
namespace {

std::optional<Level> shell_level(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::error;
  if (flags & G_LOG_LEVEL_WARNING) return Level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::info;
  if (flags & G_LOG_LEVEL_DEBUG) return Level::debug;
  return std::nullopt;  // a level some library defined for itself
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const auto* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

void forward(Level level, const GLogField* fields, gsize count) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
  }
  const std::string target = domain.empty() ? "glib" : "glib:" + std::string(domain);
  log(level, target, message);
}

GLogWriterOutput write_glib_message(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                    gpointer data) {
  // Nothing from here to the log file may log through GLib: GLib hands a message raised inside a
  // writer to its fallback writer, and aborts on one raised through g_log inside a g_log call.
  // The facade's sink writes with plain system calls, and takes its own lock, so messages from
  // any thread are written whole.
  const auto level = shell_level(flags);
  if (level && log_enabled(*level)) {
    try {
      forward(*level, fields, count);
    } catch (...) {
      // Out of memory while building the target: the record is lost, standard error still gets
      // the message, and nothing may unwind into GLib.
    }
  }
  return g_log_writer_default(flags, fields, count, data);
}

}  // namespace

void route_glib_log_to_log_service() {
  // GLib takes one writer per process and aborts on a second one.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_glib_message, nullptr, nullptr); });
}

}  // namespace tarn
