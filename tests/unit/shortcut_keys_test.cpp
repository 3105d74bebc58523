// Key names to keysyms, the one table behind the menu bar's accelerators and the system-wide
// shortcuts' key grabs: every key the accelerator grammar accepts has a keysym, so no shortcut
// is accepted when it is written and then refused when it is grabbed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/menu.hpp"
#include "platform/gtk/gtk_keys.hpp"

namespace tarn {
namespace {

using gtk::keysym_for_key;
using gtk::portal_trigger;

// The X protocol's keysym values, as a key grab and an accelerator group both take them.
TEST(ShortcutKeys, NamesMapToTheirKeysyms) {
  struct Case {
    const char* key;
    unsigned keysym;
  } cases[] = {
      // Letters as the unshifted key writes them: the grab must match the key, not "Shift+o".
      {"O", 0x6f},
      {"Z", 0x7a},
      {"o", 0x6f},
      {"1", 0x31},
      {"0", 0x30},
      // Punctuation by its character: X's own names for these are "comma", "equal", ...
      {",", 0x2c},
      {"=", 0x3d},
      {"-", 0x2d},
      {".", 0x2e},
      {"Left", 0xff51},
      {"Right", 0xff53},
      {"Up", 0xff52},
      {"Down", 0xff54},
      {"Home", 0xff50},
      {"End", 0xff57},
      {"F1", 0xffbe},
      {"F11", 0xffc8},
      {"F24", 0xffd5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(keysym_for_key(c.key), c.keysym);
  }
}

TEST(ShortcutKeys, NamesNoKeyHasMapToNothing) {
  for (const char* key : {"", " ", "\t", "NoSuchKey", "F99", "\xc3\xa9", "\x7f"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(keysym_for_key(key), 0u);
  }
}

// Every key the grammar accepts, with a modifier as a system-wide shortcut has one: parsing it
// and finding its key are the two halves of registering it.
TEST(ShortcutKeys, EveryKeyTheGrammarAcceptsHasAKeysym) {
  std::vector<std::string> keys = {",",     "=",  "-",    ".",    "Left",
                                   "Right", "Up", "Down", "Home", "End"};
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
  for (char c = 'a'; c <= 'z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (int n = 1; n <= 24; ++n) keys.push_back("F" + std::to_string(n));
  for (const auto& key : keys) {
    const std::string text = "Ctrl+Shift+" + key;
    SCOPED_TRACE(text);
    const auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_NE(keysym_for_key(parsed.value().key), 0u);
  }
}

// The desktop portal's trigger text: modifiers in the freedesktop shortcuts syntax's own words
// and order, the key by its xkbcommon keysym name. A desktop that cannot read the text binds
// nothing, or the wrong key, so each kind of key the grammar names is here.
TEST(ShortcutKeys, PortalTriggersUseTheShortcutsSyntax) {
  constexpr unsigned shift = static_cast<unsigned>(Modifier::shift);
  constexpr unsigned control = static_cast<unsigned>(Modifier::control);
  constexpr unsigned alt = static_cast<unsigned>(Modifier::alt);
  constexpr unsigned super = static_cast<unsigned>(Modifier::super);
  struct Case {
    unsigned modifiers;
    const char* key;
    const char* trigger;
  } cases[] = {
      // The shell's own two show shortcuts.
      {super | shift, "O", "SHIFT+LOGO+o"},
      {control | shift, "O", "CTRL+SHIFT+o"},
      // Every modifier, in the syntax's order whatever the order of the bits.
      {super | alt | shift | control, "T", "CTRL+ALT+SHIFT+LOGO+t"},
      {alt, "a", "ALT+a"},
      {super, "Z", "LOGO+z"},
      {0, "Q", "q"},
      {control, "1", "CTRL+1"},
      {control | alt, "0", "CTRL+ALT+0"},
      // Punctuation by the keysym's name, not its character.
      {control | alt, ",", "CTRL+ALT+comma"},
      {control | alt, "=", "CTRL+ALT+equal"},
      {control, "-", "CTRL+minus"},
      {control, ".", "CTRL+period"},
      {alt, "Left", "ALT+Left"},
      {alt, "Right", "ALT+Right"},
      {super, "Up", "LOGO+Up"},
      {super, "Down", "LOGO+Down"},
      {alt, "Home", "ALT+Home"},
      {shift, "End", "SHIFT+End"},
      {0, "F1", "F1"},
      {control, "F11", "CTRL+F11"},
      {shift, "F24", "SHIFT+F24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    EXPECT_EQ(portal_trigger(Shortcut{c.modifiers, c.key}), c.trigger);
  }
}

TEST(ShortcutKeys, AKeyNoKeysymNamesHasNoPortalTrigger) {
  for (const char* key : {"", "NoSuchKey", "F99", "\xc3\xa9"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(portal_trigger(Shortcut{static_cast<unsigned>(Modifier::control), key}), "");
  }
}

// Whatever the accelerator grammar accepts becomes a trigger of the syntax: modifiers, then one
// identifier of letters, digits and underscores.
TEST(ShortcutKeys, EveryAcceptedAcceleratorHasAWellFormedPortalTrigger) {
  std::vector<std::string> keys = {",",     "=",  "-",    ".",    "Left",
                                   "Right", "Up", "Down", "Home", "End"};
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (int n = 1; n <= 24; ++n) keys.push_back("F" + std::to_string(n));
  for (const auto& key : keys) {
    const std::string text = "Cmd+Alt+Shift+Ctrl+" + key;
    SCOPED_TRACE(text);
    const auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    const std::string trigger = portal_trigger(parsed.value());
    const std::string prefix = "CTRL+ALT+SHIFT+LOGO+";
    ASSERT_EQ(trigger.substr(0, prefix.size()), prefix);
    const std::string name = trigger.substr(prefix.size());
    ASSERT_FALSE(name.empty());
    for (char c : name) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_')
          << name;
    }
  }
}

}  // namespace
}  // namespace tarn
