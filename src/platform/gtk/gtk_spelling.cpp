// Turns the engine's spell checking on for the shell's web context. Main thread, before the first
// web view.

#include "platform/gtk/gtk_spelling.hpp"

#include <webkit2/webkit2.h>

namespace tarn::gtk {

void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name)
    names.emplace_back(*name);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  const auto languages = spell_checking_languages(names);
  // Without a language of its own (the C locale) the engine keeps its default one.
  if (languages.empty()) return;
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

}  // namespace tarn::gtk
