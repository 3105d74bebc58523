/*
 * Copies an icon's RGBA pixels into a pixbuf, which is also what gets encoded when PNG bytes are
 * wanted.
 */
#include "platform/gtk/gtk_icons.hpp"

namespace tarn::gtk {

GObjectPtr<GdkPixbuf> icon_pixbuf(const Image& icon) {
  if (pixel_count(icon) == 0) return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf may outlive `icon`.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // Rows are unpadded RGBA: a width of 16 gives a stride of 64 bytes.
  auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.size.width,
                                                icon.size.height, icon.size.width * 4));
  g_bytes_unref(bytes);  // the pixbuf holds its own reference
  return pixbuf;
}

std::vector<std::uint8_t> icon_png(const Image& icon) {
  auto pixbuf = icon_pixbuf(icon);
  if (!pixbuf) return {};
  gchar* buffer = nullptr;
  gsize length = 0;
  // A failed save leaves `buffer` null, with nothing to free.
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &length, "png", nullptr, nullptr))
    return {};
  std::vector<std::uint8_t> png(buffer, buffer + length);
  g_free(buffer);
  return png;
}

}  // namespace tarn::gtk
