// Errors of the removal engine: the English text the user sees, and the
// system's code when a system call failed.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace brightnook {

struct RemovalError {
    std::string description; // English; the app translates it
    std::error_code code;    // the system's code, when one is known

    static RemovalError fromCode(std::error_code code) { return {code.message(), code}; }
    bool operator==(const RemovalError&) const = default;
};

// A value or the error that prevented it.
template <class T>
class Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}
    Outcome(RemovalError error) : error_(std::move(error)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return *value_; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }
    const RemovalError& error() const { return error_; }

private:
    std::optional<T> value_;
    RemovalError error_;
};

} // namespace brightnook
