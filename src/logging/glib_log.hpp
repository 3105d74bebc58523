#pragma once
// GLib's messages (GLib, GIO, GTK, WebKit: everything that logs through g_log) as log records.

namespace tarn {

// Installs, once per process, a GLib log writer that hands each message to the log facade (under
// its threshold) with the target "glib:" + the message's domain ("glib" without one), and then
// writes it to standard error exactly as GLib's default writer does. Levels: error and critical
// are errors, warning is a warning, message and info are information, debug is debug.
// Any thread; later calls do nothing.
void route_glib_log_to_log_service();

}  // namespace tarn
