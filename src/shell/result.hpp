// A value or an error text: the way failures cross module edges in this
// program. No exception ever crosses the command boundary; error texts are
// the program's own messages and reach the user interface unchanged. A
// failure the page tells apart also carries a kind ("cancelled",
// "manifest_empty", ...), which crosses the bridge beside the text, so the
// page compares the kind and never the wording.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vyr::shell {

// Tag that builds the failing side of a Result: `return Err("Main window not found");`
struct Err {
  std::string text;
  std::string kind;  // empty: only the text says what went wrong
  explicit Err(std::string t) : text(std::move(t)) {}
  Err(std::string t, std::string k) : text(std::move(t)), kind(std::move(k)) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}        // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  const std::string& error_kind() const { return std::get<1>(v_).kind; }
  // The failure as it came, text and kind, to be handed on.
  const Err& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Err> v_;
};

// Success or an error text, for operations without a value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : failed_(true), error_(std::move(e)) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.text; }
  const std::string& error_kind() const { return error_.kind; }
  const Err& failure() const { return error_; }

 private:
  bool failed_ = false;
  Err error_{std::string()};
};

using Status = Result<void>;

}  // namespace vyr::shell
