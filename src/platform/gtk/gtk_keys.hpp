#pragma once
// Key names to X keysyms, for the menu bar's accelerators and the system-wide shortcuts alike:
// on X11 a GDK keyval is the keysym, so one table serves the accelerator group, the key grab and
// the desktop portal's trigger text.

#include <string>
#include <string_view>

#include "framework/shortcut.hpp"

namespace tarn::gtk {

// The keysym of a key as `Shortcut::key` names it: one printable ASCII character for itself
// ("O", "1", ",", "=", "-", "."; letters as the unshifted key), otherwise the keysym's name
// ("Left", "Home", "F11"). 0 for a name no key has. Any thread; needs no display.
unsigned keysym_for_key(std::string_view key);

// `shortcut` as the desktop portal's preferred trigger, in the freedesktop shortcuts syntax:
// the modifiers CTRL, ALT, SHIFT and LOGO (Super) in that order, then the key's keysym name, all
// joined by "+" ("CTRL+SHIFT+o", "LOGO+comma", "ALT+F11"). Empty for a key no keysym names. Any
// thread; needs no display.
std::string portal_trigger(const Shortcut& shortcut);

}  // namespace tarn::gtk
