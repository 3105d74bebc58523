#pragma once
// Key names to X keysyms, for the menu bar's accelerators and the system-wide shortcuts alike:
// on X11 a GDK keyval is the keysym, so one table serves the accelerator group and the key grab.

#include <string_view>

namespace tarn::gtk {

// The keysym of a key as `Shortcut::key` names it: one printable ASCII character for itself
// ("O", "1", ",", "=", "-", "."; letters as the unshifted key), otherwise the keysym's name
// ("Left", "Home", "F11"). 0 for a name no key has. Any thread; needs no display.
unsigned keysym_for_key(std::string_view key);

}  // namespace tarn::gtk
