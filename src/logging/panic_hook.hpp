#pragma once
// The shell's panic reporting: every panic, uncaught exception and fatal signal leaves an ERROR
// record (target "panic") in the log before the process ends.

namespace tarn {

// The first step of start-up, on the main thread, once. Chains onto the installed panic hook:
// a panic is logged as "Application panic: " + its description while error records are enabled,
// and then reported by the previous hook (the standard report on standard error). Also turns
// uncaught exceptions into panics and installs the fatal-signal report.
void install_panic_hook();

}  // namespace tarn
