/*
 * Reports a fatal condition through a replaceable hook, then aborts the process. Uncaught
 * exceptions join the same path once the terminate handler is installed. Threads share one
 * mutex-guarded hook slot, but each has its own re-entry flag.
 */
#include "framework/panic.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace tarn {
namespace {

// The standard report: what a program prints on standard error when it panics.
void standard_report(const PanicInfo& info) {
  char name[32] = "<unnamed>";
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::string text = "thread '" + std::string(name) + "' " + panic_description(info) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  // abort() need not flush stdio, so the report is pushed out here.
  std::fflush(stderr);
}

std::mutex g_hook_mutex;
PanicHook g_hook;  // empty: the standard report

thread_local bool t_panicking = false;

}  // namespace

std::string panic_description(const PanicInfo& info) {
  std::string text = "panicked at " + std::string(info.location.file_name()) + ":" +
                     std::to_string(info.location.line()) + ":" +
                     std::to_string(info.location.column());
  // With message "boom" at a.cpp:12:5 the text is "panicked at a.cpp:12:5:", a line feed, then
  // "boom".
  if (info.message) text += ":\n" + *info.message;
  return text;
}

PanicHook take_panic_hook() {
  std::lock_guard lock(g_hook_mutex);
  PanicHook hook = g_hook ? std::move(g_hook) : PanicHook(standard_report);
  // A moved-from std::function has an unspecified state; only this makes the slot reliably empty.
  g_hook = nullptr;
  return hook;
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

void panic(std::string_view message, std::source_location location) {
  const PanicInfo info{std::string(message), location};
  if (t_panicking) {
    // A panic inside the hook: report plainly and stop.
    standard_report(info);
    std::abort();
  }
  t_panicking = true;
  PanicHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    // Copied so the hook runs unlocked and may itself call take_panic_hook or set_panic_hook
    // without deadlock.
    hook = g_hook;
  }
  if (hook) {
    hook(info);
  } else {
    standard_report(info);
  }
  std::abort();
}

void install_terminate_handler() {
  std::set_terminate([] {
    std::string message = "terminate called without an active exception";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
        message = "unknown exception";
      }
    }
    // The default location is this call, not the throw.
    panic(message);
  });
}

}  // namespace tarn
