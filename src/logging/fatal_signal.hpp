#pragma once
// The report of a fatal signal (a crash the process cannot survive): one ERROR record in the log
// file and a line on standard error, written from the signal handler itself.

#include <cstddef>
#include <cstdint>

namespace tarn {

// Writes "Application panic: fatal signal N (NAME)" into `out`, truncated to `capacity`, and
// returns its length. Async-signal-safe.
std::size_t fatal_signal_message(int signal_number, char* out, std::size_t capacity) noexcept;

// Writes the log record of that message, target "panic", level ERROR, stamped with
// `unix_seconds` in UTC, into `out`, truncated to `capacity`, and returns its length. The layout
// is the log file's (format_record). Async-signal-safe: no allocation, no locale, no time-zone
// lookup.
std::size_t fatal_signal_record(int signal_number, std::int64_t unix_seconds, char* out,
                                std::size_t capacity) noexcept;

// Installs the report for SIGSEGV, SIGBUS, SIGILL and SIGFPE, then lets the signal's default
// action end the process. Gives the calling thread an alternate signal stack, so that running
// out of stack is reported too. Once, at start-up, on the main thread.
void install_fatal_signal_handlers();

}  // namespace tarn
