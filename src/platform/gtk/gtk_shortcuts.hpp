#pragma once
// System-wide shortcuts (gtk_shortcuts.cpp): through the desktop portal where the session offers
// it, otherwise X11 key grabs on the root window. Presses and releases go to the framework.

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <vector>

#include "framework/backend.hpp"
#include "platform/gtk/gtk_portal_shortcuts.hpp"

namespace tarn::gtk {

class GtkShared;

class GtkShortcuts {
 public:
  explicit GtkShortcuts(GtkShared& shared);
  ~GtkShortcuts();
  GtkShortcuts(const GtkShortcuts&) = delete;
  GtkShortcuts& operator=(const GtkShortcuts&) = delete;

  Result<void> add(int shortcut_id, const Shortcut& shortcut);
  // The grabs are the display's, not the process's: given back (and the portal's session
  // closed) once nothing reports them any more.
  void release();

 private:
  struct Grabbed {
    int id;
    KeyCode keycode;
    unsigned modifiers;  // X11 modifier mask
  };

  static GdkFilterReturn filter_root_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  void report(int shortcut_id, ShortcutState state);

  GtkShared& shared_;
  std::vector<Grabbed> grabbed_;
  bool unavailable_logged_ = false;
  // Where the desktop portal offers global shortcuts, they go there instead of X11 grabs.
  PortalShortcuts portal_;
};

}  // namespace tarn::gtk
