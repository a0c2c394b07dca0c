// How devhost's pure code fails: a function that can fail returns a
// Result, which holds either its value or a Failure, one line saying why.
// A check that finds faults in what an extension did is not a failure: it
// returns its findings, one line each.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace devhost {

struct Failure {
  std::string reason;  // one line, completing what the caller says
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  explicit operator bool() const { return state_.index() == 0; }

  // The value; only when there is one.
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T* operator->() const { return &value(); }

  // The failure; only when there is one.
  const Failure& failure() const { return std::get<1>(state_); }
  const std::string& error() const { return failure().reason; }

 private:
  std::variant<T, Failure> state_;
};

// For what has nothing to give but can fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  explicit operator bool() const { return !failure_; }

  const Failure& failure() const { return failure_.value(); }
  const std::string& error() const { return failure_.value().reason; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace devhost
