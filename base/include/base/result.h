#pragma once
// A value or the reason it could not be had. Expected failures travel as values, never as
// exceptions; each layer names its own error type (url::Failure, shell::Error).

#include <string>
#include <utility>
#include <variant>

namespace base {

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T success) : state_(std::in_place_index<0>, std::move(success)) {}
  Result(E failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  [[nodiscard]] bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  [[nodiscard]] T& value() & { return std::get<0>(state_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Success carries nothing.
struct Ok {};

// A failure told in words, for the layers whose callers only pass it on or log it.
struct Error {
  std::string message;
};

}  // namespace base
