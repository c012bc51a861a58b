#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tobrel {

// Why something expected to fail now and then (a transfer, a decode, a file write) did fail, in
// one line fit for a diagnostics log. Shared by the core and the adapters, so standard C++ only.
struct Failure {
    std::string reason;
};

// A value or the reason there is none. Expected failures travel as these; exceptions are kept
// for faults in the program itself.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only on failure.
    const std::string& reason() const { return std::get<1>(state_).reason; }

    // The value, dropping the reason, for callers that only need to know whether there is one.
    std::optional<T> toOptional() && {
        return ok() ? std::optional<T>(std::move(value())) : std::nullopt;
    }

  private:
    std::variant<T, Failure> state_;
};

// Success or the reason for failure.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }

    // Only on failure.
    const std::string& reason() const { return failure_->reason; }

  private:
    std::optional<Failure> failure_;
};

}  // namespace tobrel
