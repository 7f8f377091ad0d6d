// Either a value or an error text. Read ok() first: value() is meaningful only
// when it is true, error() only when it is false.
#pragma once

#include <string>
#include <utility>

namespace zq {

template <typename T>
class ErrorOr {
 public:
  static ErrorOr Value(T value) { return ErrorOr(true, std::move(value), std::string()); }
  static ErrorOr Error(std::string text) { return ErrorOr(false, T(), std::move(text)); }

  bool ok() const { return ok_; }
  const T& value() const { return value_; }
  const std::string& error() const { return error_; }

 private:
  ErrorOr(bool ok, T value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}

  bool ok_;
  T value_;
  std::string error_;
};

}  // namespace zq
