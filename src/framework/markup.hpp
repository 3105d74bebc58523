#pragma once
// Text placed inside XML or HTML markup: the offline page, notification bodies for servers that
// read markup.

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

}  // namespace tarn
