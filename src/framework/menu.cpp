/*
 * Builds menu entries as plain values and turns accelerator text into a Shortcut. Each builder
 * starts from a default node and sets the fields its kind needs, leaving the rest at their
 * defaults. The parser works from left to right, taking modifiers until no "+" remains and reading
 * what is left as the key; the first part it cannot accept ends it with an error that quotes the
 * whole text.
 */
#include "framework/menu.hpp"

#include <algorithm>
#include <map>

namespace tarn {

MenuNode menu_item(std::string id, std::string text, bool enabled,
                   std::optional<Shortcut> accelerator) {
  MenuNode node;
  node.id = std::move(id);
  node.text = std::move(text);
  node.enabled = enabled;
  node.accelerator = std::move(accelerator);
  return node;
}

MenuNode standard_item(StandardItemKind kind, std::string text) {
  MenuNode node;
  node.kind = MenuNode::Kind::standard;
  node.standard = kind;
  node.text = std::move(text);
  return node;
}

MenuNode menu_separator() {
  MenuNode node;
  node.kind = MenuNode::Kind::separator;
  return node;
}

MenuNode submenu(std::string text, std::vector<MenuNode> children) {
  MenuNode node;
  node.kind = MenuNode::Kind::submenu;
  node.text = std::move(text);
  node.children = std::move(children);
  return node;
}

Result<Shortcut> parse_accelerator(std::string_view text) {
  static const std::map<std::string_view, Modifier> kModifiers = {
      {"CmdOrCtrl", Modifier::control}, {"CommandOrControl", Modifier::control},
      {"Ctrl", Modifier::control},      {"Control", Modifier::control},
      {"Cmd", Modifier::super},         {"Command", Modifier::super},
      {"Super", Modifier::super},       {"Shift", Modifier::shift},
      {"Alt", Modifier::alt},           {"Option", Modifier::alt}};
  static const std::vector<std::string_view> kNamedKeys = {"Left", "Right", "Up", "Down", "Home",
                                                           "End",  ",",     "=",  "-",    "."};
  const auto fail = [&] { return Error{"invalid accelerator: " + std::string(text)}; };
  Shortcut shortcut;
  bool command_key = false;  // the Super bit came from "Cmd" / "Command", not from "Super"
  std::string_view rest = text;
  while (true) {
    // "+" separates parts; a trailing "+" would be the key "+" itself, which we do not use.
    const auto plus = rest.find('+');
    // Without another "+", `plus` is npos and substr gives the whole remainder. "Ctrl+" therefore
    // ends in an empty key, which none of the three key tests below accepts.
    const std::string_view part = rest.substr(0, plus);
    if (plus == std::string_view::npos) {
      const bool letter_or_digit = part.size() == 1 && ((part[0] >= 'A' && part[0] <= 'Z') ||
                                                        (part[0] >= 'a' && part[0] <= 'z') ||
                                                        (part[0] >= '0' && part[0] <= '9'));
      // "F" alone counts as a letter, so a function key needs one or two digits after it. The
      // length limit and the digit check also mean stoi gets a short, valid number; "F0" and "F25"
      // then fail the range.
      bool function_key = part.size() >= 2 && part.size() <= 3 && part[0] == 'F';
      for (std::size_t i = 1; function_key && i < part.size(); ++i)
        function_key = part[i] >= '0' && part[i] <= '9';
      if (function_key) {
        const int n = std::stoi(std::string(part.substr(1)));
        function_key = n >= 1 && n <= 24;
      }
      const bool named = std::find(kNamedKeys.begin(), kNamedKeys.end(), part) != kNamedKeys.end();
      if (!letter_or_digit && !function_key && !named) return fail();
      // Letters are stored in upper case, so "Ctrl+a" and "Ctrl+A" give the same shortcut. Digits
      // and capitals sort below 'a' and are kept as they are.
      shortcut.key = letter_or_digit && part[0] >= 'a'
                         ? std::string(1, static_cast<char>(part[0] - 'a' + 'A'))
                         : std::string(part);
      // Linux desktops keep Super with the arrows and Home for window tiling and the overview, so
      // the history keys would never reach the shell; Alt with them is every Linux browser's.
      const bool history_key =
          shortcut.key == "Left" || shortcut.key == "Right" || shortcut.key == "Home";
      const auto super = static_cast<unsigned>(Modifier::super);
      // Equality rather than a bit test, because Command must be the only modifier: "Cmd+Left"
      // becomes Alt+Left, while "Cmd+Shift+Left" and "Super+Left" keep Super.
      if (command_key && history_key && shortcut.modifiers == super) {
        shortcut.modifiers = static_cast<unsigned>(Modifier::alt);
      }
      return shortcut;
    }
    // The match is exact, case included: "ctrl+A" is refused, and so is the empty part in
    // "Ctrl++A".
    const auto found = kModifiers.find(part);
    if (found == kModifiers.end()) return fail();
    const auto bit = static_cast<unsigned>(found->second);
    // Aliases share a bit, so a modifier given twice is refused even under two names, as in
    // "Ctrl+CmdOrCtrl+A".
    if (shortcut.modifiers & bit) return fail();
    shortcut.modifiers |= bit;
    if (part == "Cmd" || part == "Command") command_key = true;
    rest = rest.substr(plus + 1);
  }
}

}  // namespace tarn
