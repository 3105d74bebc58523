#pragma once
// Panics: the shell's fatal conditions. A panic runs the installed hook on the panicking thread
// and then aborts the process; nothing catches it.

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tarn {

struct PanicInfo {
  std::optional<std::string> message;
  std::source_location location;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// "panicked at FILE:LINE:COLUMN", then ":" + line feed + the message when there is one.
std::string panic_description(const PanicInfo& info);

// Takes the installed hook (the standard report on standard error when none was set) and leaves
// the standard one in its place.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string_view message,
                        std::source_location location = std::source_location::current());

// Turns uncaught exceptions into panics carrying the exception's text.
void install_terminate_handler();

}  // namespace tarn
