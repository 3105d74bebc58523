#pragma once
// A JSON value. Objects keep their members in document order and keep repeated keys, so that
// decoders can reject a key given twice. Integers are kept exact (64 bits, signed or unsigned);
// parsing and formatting never depend on the process locale.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "framework/result.hpp"

namespace tarn {

class Json {
 public:
  using Array = std::vector<Json>;
  using Member = std::pair<std::string, Json>;
  using Object = std::vector<Member>;
  // A sequence of numbers from 0 to 255 held as bytes: an image's pixels cost a byte each on their
  // way to the page instead of a whole value each.
  using Bytes = std::vector<std::uint8_t>;

  Json() = default;  // null
  Json(std::nullptr_t) {}
  Json(bool b) : v_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Json(T n) {
    // Only values beyond the signed range are held unsigned, so equal integers hold equal kinds.
    if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<std::int64_t>(n);
    } else if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(INT64_MAX)) {
      v_ = static_cast<std::uint64_t>(n);
    } else {
      v_ = static_cast<std::int64_t>(n);
    }
  }
  Json(double n) : v_(n) {}
  Json(const char* s) : v_(std::string(s)) {}
  Json(std::string s) : v_(std::move(s)) {}
  Json(std::string_view s) : v_(std::string(s)) {}
  Json(Array a) : v_(std::move(a)) {}
  Json(Object o) : v_(std::move(o)) {}

  static Json object(std::initializer_list<Member> members) { return Json(Object(members)); }
  static Json array(std::initializer_list<Json> items) { return Json(Array(items)); }
  static Json bytes(Bytes bytes) {
    Json j;
    j.v_ = std::move(bytes);
    return j;
  }

  bool is_null() const { return holds<std::nullptr_t>(); }
  bool is_bool() const { return holds<bool>(); }
  bool is_number() const { return is_integer() || holds<double>(); }
  // A number written without fraction or exponent, or made from a C++ integer.
  bool is_integer() const { return holds<std::int64_t>() || holds<std::uint64_t>(); }
  bool is_string() const { return holds<std::string>(); }
  bool is_array() const { return holds<Array>(); }
  bool is_object() const { return holds<Object>(); }
  // Made by bytes(): written and compared as the array of its numbers, read with as_bytes().
  bool is_bytes() const { return holds<Bytes>(); }

  bool as_bool() const { return std::get<bool>(v_); }
  // Any number, as the nearest double.
  double as_number() const;
  // An integer (is_integer()) that fits the type; nothing for anything else.
  std::optional<std::int64_t> as_int64() const;
  std::optional<std::uint64_t> as_uint64() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }
  const Bytes& as_bytes() const { return std::get<Bytes>(v_); }

  // The first member named `key` of an object, or nullptr (also for non-objects).
  const Json* find(std::string_view key) const;

  // Compact JSON text. Strings are escaped so that the text is also a valid script literal
  // (U+2028 and U+2029 are escaped too); invalid UTF-8 in a string is written as U+FFFD.
  std::string dump() const;

  // Strict RFC 8259 parsing of a complete document: invalid UTF-8, numbers beyond the range of
  // a double and nesting deeper than 128 levels are refused; the error says what and where.
  static Result<Json> parse(std::string_view text);

  // A short description of the value's kind and value, for decoder messages:
  //   string "x" | integer `3` | floating point `0.5` | boolean `true` | null | sequence | map
  std::string describe() const;

  // Numbers compare by value, exactly: 1 == 1.0, but 2^53 + 1 != 2^53 as a double. Bytes equal
  // the array of the same numbers.
  friend bool operator==(const Json& a, const Json& b);

 private:
  template <class T>
  bool holds() const {
    return std::holds_alternative<T>(v_);
  }

  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object, Bytes>
      v_;
};

// Appends `s` to `out` as a quoted JSON string, escaped like dump() does.
void append_json_string(std::string& out, std::string_view s);

}  // namespace tarn
