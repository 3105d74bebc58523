#include "platform/gtk/gtk_keys.hpp"

#include <gdk/gdk.h>

#include <string>

namespace tarn::gtk {

unsigned keysym_for_key(std::string_view key) {
  if (key.size() == 1) {
    // A key writes its character without Shift: letters are grabbed and matched in lower case,
    // and punctuation goes by its character, not by the keysym's name ("comma").
    const auto character = static_cast<unsigned char>(key[0]);
    if (character <= ' ' || character >= 0x7f) return 0;
    return gdk_unicode_to_keyval(
        static_cast<guint32>(g_ascii_tolower(static_cast<gchar>(character))));
  }
  if (key.empty()) return 0;
  const guint keyval = gdk_keyval_from_name(std::string(key).c_str());
  return keyval == GDK_KEY_VoidSymbol ? 0 : keyval;
}

std::string portal_trigger(const Shortcut& shortcut) {
  // The keysym's own name, the one xkbcommon knows: "comma" rather than ",", and letters as the
  // unshifted key ("o"), since SHIFT is said separately.
  const unsigned keysym = keysym_for_key(shortcut.key);
  const char* name = keysym ? gdk_keyval_name(keysym) : nullptr;
  if (!name) return {};
  static constexpr struct {
    Modifier modifier;
    const char* text;
  } kModifiers[] = {{Modifier::control, "CTRL+"},
                    {Modifier::alt, "ALT+"},
                    {Modifier::shift, "SHIFT+"},
                    {Modifier::super, "LOGO+"}};
  std::string trigger;
  for (const auto& [modifier, text] : kModifiers) {
    if (shortcut.modifiers & static_cast<unsigned>(modifier)) trigger += text;
  }
  return trigger + name;
}

}  // namespace tarn::gtk
