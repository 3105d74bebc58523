#pragma once
// Case folding and character classes of ASCII alone. Schemes, hosts and origins are compared
// with these: the C library's versions follow the process locale, where "I" may not lower to
// "i" (Turkish) and bytes above 0x7F may count as letters.

#include <algorithm>
#include <string>
#include <string_view>

namespace tarn {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool ascii_is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool ascii_is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool ascii_is_alnum(char c) {
  return ascii_is_alpha(c) || ascii_is_digit(c);
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

}  // namespace tarn
