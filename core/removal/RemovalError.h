// Errors of the removal engine: the English text the user sees, and the
// system's code when a system call failed.
#pragma once

#include "core/foundation/ValueOrError.h"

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

// A value or the removal error that prevented it.
template <class T>
using Outcome = ValueOrError<T, RemovalError>;

} // namespace brightnook
