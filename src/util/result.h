#pragma once
// Errors as values, for every port and module that can fail: a Result holds either a value or
// an Error, a kind and a user-facing text. Result<void> is success or an Error; `if (!r)` is the
// failure. Callers branch on the kind (a cancelled capture shows nothing, a failed one says why),
// never on the text.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tivli {

enum class ErrorKind {
  Failed,        // it was tried and went wrong
  Cancelled,     // the user said no (closed a picker, pressed Escape)
  Refused,       // not allowed now or here (busy, not permitted)
  Unavailable,   // this desktop or installation lacks what it takes
  InvalidInput,  // what was asked is malformed
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string text;
  bool operator==(const Error&) const = default;
};

inline Error fail(std::string text) { return Error{ErrorKind::Failed, std::move(text)}; }
inline Error fail(ErrorKind kind, std::string text) { return Error{kind, std::move(text)}; }

// E is Error or a type derived from it that carries more (the reader's id of a message).
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // The failure: whole, its text, its kind.
  const E& failure() const& { return std::get<1>(v_); }
  E&& failure() && { return std::get<1>(std::move(v_)); }
  const std::string& error() const { return failure().text; }
  ErrorKind kind() const { return failure().kind; }

  bool operator==(const Result&) const = default;

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E e) : err_(std::move(e)) {}

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& failure() const { return *err_; }
  const std::string& error() const { return err_->text; }
  ErrorKind kind() const { return err_->kind; }

  bool operator==(const Result&) const = default;

 private:
  std::optional<E> err_;
};

// The success of a Result<void>, spelled out where `return {};` would read unclear.
inline Result<void> ok() { return {}; }

}  // namespace tivli
