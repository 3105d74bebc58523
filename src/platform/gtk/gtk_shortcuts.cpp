// System-wide shortcuts: through the desktop portal where the session offers it
// (gtk_portal_shortcuts.cpp), otherwise X11 key grabs on the root window, in every lock-modifier
// variant.

#include "platform/gtk/gtk_shortcuts.hpp"

#include <gdk/gdkx.h>

#include "framework/log.hpp"
#include "platform/gtk/gtk_keys.hpp"
#include "platform/gtk/gtk_shared.hpp"

namespace tarn::gtk {
namespace {

// Caps Lock and Num Lock must not stop a shortcut from working.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

GtkShortcuts::GtkShortcuts(GtkShared& shared)
    : shared_(shared), portal_([this](int id, ShortcutState state) { report(id, state); }) {}

GtkShortcuts::~GtkShortcuts() {
  release();
}

void GtkShortcuts::report(int shortcut_id, ShortcutState state) {
  if (shared_.host) shared_.host->shortcut_event(shortcut_id, state);
}

Result<void> GtkShortcuts::add(int shortcut_id, const Shortcut& shortcut) {
  if (portal_.offered(shared_.bus())) {
    // Accepted now and bound later: the portal answers through a request that may wait on the
    // user (the desktop asks once, in a dialog), and this runs on the main thread, which must not
    // wait for a person. A refusal then is one warning in the log, as a missing display is here;
    // the menu's keys work either way.
    if (keysym_for_key(shortcut.key) == 0) return Error{"unknown key: " + shortcut.key};
    portal_.bind(shortcut_id, shortcut);
    return {};
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    // Said once, not for every shortcut: the menu's keys still work in the shell's windows.
    if (!unavailable_logged_) {
      unavailable_logged_ = true;
      log(Level::warn, "shortcuts",
          "system-wide shortcuts are not available: this session has no X11 display");
    }
    return Error{"system-wide shortcuts need an X11 display"};
  }
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const KeySym keysym = keysym_for_key(shortcut.key);
  if (keysym == NoSymbol) return Error{"unknown key: " + shortcut.key};
  const KeyCode keycode = XKeysymToKeycode(xdisplay, keysym);
  if (keycode == 0) return Error{"the keyboard has no key " + shortcut.key};
  unsigned mask = 0;
  if (shortcut.modifiers & static_cast<unsigned>(Modifier::shift)) mask |= ShiftMask;
  if (shortcut.modifiers & static_cast<unsigned>(Modifier::control)) mask |= ControlMask;
  if (shortcut.modifiers & static_cast<unsigned>(Modifier::alt)) mask |= Mod1Mask;
  if (shortcut.modifiers & static_cast<unsigned>(Modifier::super)) mask |= Mod4Mask;

  const ::Window root = DefaultRootWindow(xdisplay);
  gdk_x11_display_error_trap_push(display);
  for (unsigned locks : kLockVariants) {
    XGrabKey(xdisplay, keycode, mask | locks, root, False, GrabModeAsync, GrabModeAsync);
  }
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    gdk_x11_display_error_trap_push(display);
    for (unsigned locks : kLockVariants) XUngrabKey(xdisplay, keycode, mask | locks, root);
    gdk_x11_display_error_trap_pop_ignored(display);
    return Error{"the shortcut is taken by another application"};
  }
  if (grabbed_.empty()) {
    gdk_window_add_filter(gdk_get_default_root_window(), &GtkShortcuts::filter_root_event, this);
  }
  grabbed_.push_back(Grabbed{shortcut_id, keycode, mask});
  return {};
}

// The root window's filter (which holds this object) is removed with the grabs.
void GtkShortcuts::release() {
  portal_.close();
  if (grabbed_.empty()) return;
  gdk_window_remove_filter(gdk_get_default_root_window(), &GtkShortcuts::filter_root_event, this);
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const ::Window root = DefaultRootWindow(xdisplay);
    gdk_x11_display_error_trap_push(display);
    for (const auto& grabbed : grabbed_) {
      for (unsigned locks : kLockVariants) {
        XUngrabKey(xdisplay, grabbed.keycode, grabbed.modifiers | locks, root);
      }
    }
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  grabbed_.clear();
}

GdkFilterReturn GtkShortcuts::filter_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShortcuts*>(data);
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const unsigned state = event->xkey.state & ~(LockMask | Mod2Mask);
  for (const auto& grabbed : self->grabbed_) {
    if (grabbed.keycode == event->xkey.keycode && grabbed.modifiers == state) {
      self->report(grabbed.id,
                   event->type == KeyPress ? ShortcutState::pressed : ShortcutState::released);
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace tarn::gtk
