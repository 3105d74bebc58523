/*
 * Callers test ok() or the bool conversion before reading: value() on a failure throws
 * std::bad_variant_access, and error() on a successful Result<void> would dereference an empty
 * optional.
 */
#pragma once
// A value or the error text that explains why there is none.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarn {

struct Error {
  std::string message;
};

template <class T = void>
class [[nodiscard]] Result {
 public:
  // Neither constructor is explicit, so a function can return a plain T or an Error{...} directly.
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace tarn
