#pragma once
// Icons of a page's menus, as GTK draws them and as a tray menu sends them to the panel.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

#include "framework/image.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace tarn::gtk {

// The icon's pixels; none when its size and its data disagree.
GObjectPtr<GdkPixbuf> icon_pixbuf(const Image& icon);

// The icon as a PNG file, as dbusmenu's "icon-data" carries it; empty when it has no pixels.
std::vector<std::uint8_t> icon_png(const Image& icon);

}  // namespace tarn::gtk
