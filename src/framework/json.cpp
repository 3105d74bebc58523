#include "framework/json.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

namespace tarn {

using Library = nlohmann::json;

double Json::as_number() const {
  if (const auto* n = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*n);
  if (const auto* n = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*n);
  return std::get<double>(v_);
}

std::optional<std::int64_t> Json::as_int64() const {
  if (const auto* n = std::get_if<std::int64_t>(&v_)) return *n;
  return std::nullopt;  // the unsigned kind holds only values above INT64_MAX
}

std::optional<std::uint64_t> Json::as_uint64() const {
  if (const auto* n = std::get_if<std::uint64_t>(&v_)) return *n;
  if (const auto* n = std::get_if<std::int64_t>(&v_); n && *n >= 0) {
    return static_cast<std::uint64_t>(*n);
  }
  return std::nullopt;
}

const Json* Json::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [name, value] : as_object()) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

bool same_numbers(const Json::Bytes& bytes, const Json::Array& array) {
  if (bytes.size() != array.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!(array[i] == Json(bytes[i]))) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Json& a, const Json& b) {
  if (a.is_bytes() && b.is_array()) return same_numbers(a.as_bytes(), b.as_array());
  if (a.is_array() && b.is_bytes()) return same_numbers(b.as_bytes(), a.as_array());
  if (!a.is_number() || !b.is_number()) return a.v_ == b.v_;
  if (a.is_integer() && b.is_integer()) return a.v_ == b.v_;
  if (!a.is_integer() && !b.is_integer()) return a.as_number() == b.as_number();
  // An integer and a double: equal only when the double holds exactly that integer.
  const Json& i = a.is_integer() ? a : b;
  const double d = (a.is_integer() ? b : a).as_number();
  if (d != std::trunc(d) || d < -0x1p63 || d >= 0x1p64) return false;
  return d < 0 ? i.as_int64() == static_cast<std::int64_t>(d)
               : i.as_uint64() == static_cast<std::uint64_t>(d);
}

void append_json_string(std::string& out, std::string_view s) {
  const std::string text =
      Library(std::string(s)).dump(-1, ' ', false, Library::error_handler_t::replace);
  // Line and paragraph separators end a line in older script engines. The library's output is
  // valid UTF-8, so these byte runs are always whole characters.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\u2028") == 0 || text.compare(i, 3, "\u2029") == 0) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
}

namespace {

template <class Integer>
void append_integer(std::string& out, Integer n) {
  char text[24];
  const auto written = std::to_chars(text, text + sizeof text, n);
  out.append(text, written.ptr);
}

// Sized once: at most "255," per byte.
void append_byte_list(std::string& out, const Json::Bytes& bytes) {
  out.reserve(out.size() + bytes.size() * 4 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    append_integer(out, bytes[i]);
  }
  out.push_back(']');
}

void dump_to(std::string& out, const Json& j) {
  if (j.is_string()) {
    append_json_string(out, j.as_string());
  } else if (j.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : j.as_array()) {
      if (!std::exchange(first, false)) out.push_back(',');
      dump_to(out, item);
    }
    out.push_back(']');
  } else if (j.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : j.as_object()) {
      if (!std::exchange(first, false)) out.push_back(',');
      append_json_string(out, key);
      out.push_back(':');
      dump_to(out, value);
    }
    out.push_back('}');
  } else if (j.is_bytes()) {
    append_byte_list(out, j.as_bytes());
  } else if (j.is_bool()) {
    out += j.as_bool() ? "true" : "false";
  } else if (auto n = j.as_int64()) {
    append_integer(out, *n);
  } else if (auto u = j.as_uint64()) {
    append_integer(out, *u);
  } else if (j.is_number()) {
    out += Library(j.as_number()).dump();  // shortest text that reads back the same; NaN: null
  } else {
    out += "null";
  }
}

// Builds a Json from the library's parse events: the library's own tree would merge repeated
// keys.
class Builder {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  bool null() { return value(Json()); }
  bool boolean(bool b) { return value(Json(b)); }
  bool number_integer(std::int64_t n) { return value(Json(n)); }
  bool number_unsigned(std::uint64_t n) { return value(Json(n)); }
  // The library has already refused numbers beyond the range of a double.
  bool number_float(double n, const std::string&) { return value(Json(n)); }
  bool string(std::string& s) { return value(Json(std::move(s))); }
  bool binary(Library::binary_t&) { return false; }  // not part of JSON text
  bool start_object(std::size_t) { return open(Json(Json::Object{})); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json(Json::Array{})); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
    const std::string_view what = e.what();
    const auto tag_end = what.find("] ");
    error_ = tag_end == std::string_view::npos ? what : what.substr(tag_end + 2);
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Adds a value to the innermost open container. Only the last container of the stack grows,
  // so the addresses kept on the stack stay valid.
  Json& add(Json value) {
    if (open_.empty()) return root_ = std::move(value);
    Json& parent = *open_.back();
    if (parent.is_array()) return parent.as_array().emplace_back(std::move(value));
    return parent.as_object().emplace_back(std::move(key_), std::move(value)).second;
  }
  bool value(Json v) {
    add(std::move(v));
    return true;
  }
  bool open(Json container) {
    if (open_.size() == kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    open_.push_back(&add(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::string error_;
};

}  // namespace

std::string Json::dump() const {
  std::string out;
  dump_to(out, *this);
  return out;
}

Result<Json> Json::parse(std::string_view text) {
  Builder builder;
  if (!Library::sax_parse(text.begin(), text.end(), &builder)) return Error{builder.error()};
  return std::move(builder.root());
}

std::string Json::describe() const {
  if (is_null()) return "null";
  if (is_bool()) return std::string("boolean `") + (as_bool() ? "true" : "false") + "`";
  if (is_integer()) return "integer `" + dump() + "`";
  if (is_number()) return "floating point `" + dump() + "`";
  if (is_string()) return "string " + dump();
  if (is_array() || is_bytes()) return "sequence";
  return "map";
}

}  // namespace tarn
