#pragma once
// Text placed inside markup: XML or HTML (the offline page, notification bodies for servers that
// read markup), and labels that read "_" as the mark of a mnemonic (dialog buttons, tray menus).

#include <span>
#include <string>
#include <string_view>

namespace tarn {

// Every character markup gives a meaning becomes an entity; everything else stays as written.
inline std::string markup_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A label for a toolkit that reads "_" as the mark of a mnemonic, shown as written: each "_" is
// doubled, so a page's text never picks an access key.
inline std::string literal_mnemonic_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// One placeholder of a markup template: "{{name}}" stands for `value`.
struct MarkupValue {
  std::string_view name;
  std::string_view value;
};

// `markup` with each "{{name}}" that `values` names replaced by its value, escaped as above. A
// value is placed once and never read as markup again, so a value that looks like a placeholder
// stays text; a placeholder no value names is left as written.
inline std::string filled_markup_template(std::string_view markup,
                                          std::span<const MarkupValue> values) {
  std::string out;
  out.reserve(markup.size());
  std::size_t at = 0;
  while (at < markup.size()) {
    const std::size_t open = markup.find("{{", at);
    const std::size_t close = open == std::string_view::npos ? open : markup.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = markup.substr(open + 2, close - open - 2);
    out += markup.substr(at, open - at);
    const MarkupValue* found = nullptr;
    for (const auto& value : values) {
      if (value.name == name) found = &value;
    }
    if (found) {
      out += markup_escaped(found->value);
      at = close + 2;
    } else {
      out += "{{";
      at = open + 2;
    }
  }
  out += markup.substr(at);
  return out;
}

}  // namespace tarn
