// A value, or the error that prevented it. Each engine names its own
// instance (Outcome<T> for removal, SlimResult<T> for slimming).
#pragma once

#include <optional>
#include <utility>

namespace brightnook {

template <class T, class Error>
class ValueOrError {
public:
    ValueOrError(T value) : value_(std::move(value)) {}
    ValueOrError(Error error) : error_(std::move(error)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return *value_; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }
    const Error& error() const { return error_; }

private:
    std::optional<T> value_;
    Error error_;
};

} // namespace brightnook
