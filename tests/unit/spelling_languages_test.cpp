// The user's languages as the engine's spell checker names its dictionaries.

#include <gtest/gtest.h>

#include "platform/gtk/gtk_spelling.hpp"

namespace tarn::gtk {
namespace {

TEST(SpellCheckingLanguages, AreTheUsersLanguagesAsDictionariesAreNamed) {
  using List = std::vector<std::string>;
  struct Case {
    List names;  // as g_get_language_names() gives them
    List languages;
  } cases[] = {
      {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US", "en"}},
      {{"de_DE.utf8@euro", "de_DE@euro", "de_DE.utf8", "de_DE", "de.utf8@euro", "de@euro",
        "de.utf8", "de", "C"},
       {"de_DE", "de"}},
      // LANGUAGE lists several, in the user's order.
      {{"pt_BR", "pt", "en_GB", "en", "C"}, {"pt_BR", "pt", "en_GB", "en"}},
      {{"fil_PH.UTF-8", "fil_PH", "fil", "C"}, {"fil_PH", "fil"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      // Nothing that is not a language code reaches the engine.
      {{"", "english", "EN_us", "en_USA", "e1", "../../etc", "en_U$", "en-US"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.names));
    EXPECT_EQ(spell_checking_languages(c.names), c.languages);
  }
}

}  // namespace
}  // namespace tarn::gtk
