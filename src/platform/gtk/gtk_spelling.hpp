#pragma once
// Spell checking in the pages' text fields: the engine underlines misspelt words and offers
// guesses in the context menu, in the user's languages, from the hunspell dictionaries installed.

#include <string>
#include <string_view>
#include <vector>

namespace tarn::gtk {

// The user's languages (g_get_language_names(): "en_US.UTF-8", "en_US", "en", …, "C") as the
// engine's spell checker names dictionaries: "ll" or "ll_CC". Encodings (".UTF-8") and modifiers
// ("@euro") name no dictionary and are cut off, so "de_DE@euro" still finds the German one; "C"
// and "POSIX" are no language at all, and an unknown name only earns a warning per launch from
// the engine. In the user's order, each once.
inline std::vector<std::string> spell_checking_languages(const std::vector<std::string>& names) {
  const auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  std::vector<std::string> languages;
  for (const auto& name : names) {
    const std::string code = name.substr(0, name.find_first_of(".@"));
    const std::string_view language = std::string_view(code).substr(0, code.find('_'));
    bool valid = (language.size() == 2 || language.size() == 3);
    for (char c : language) valid = valid && is_lower(c);
    if (code.size() != language.size()) {
      const std::string_view country = std::string_view(code).substr(language.size() + 1);
      valid = valid && country.size() == 2 && is_upper(country[0]) && is_upper(country[1]);
    }
    if (!valid) continue;
    bool seen = false;
    for (const auto& kept : languages) seen = seen || kept == code;
    if (!seen) languages.push_back(code);
  }
  return languages;
}

}  // namespace tarn::gtk

typedef struct _WebKitWebContext WebKitWebContext;

namespace tarn::gtk {

// Spell checking on, in the user's languages. Main thread, before the context's first view.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace tarn::gtk
