// The failures of slimming and restoring, with the sentence the user sees.
#pragma once

#include "core/foundation/ValueOrError.h"
#include "core/slimming/SlimPlan.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace brightnook {

struct SlimError {
    enum class Kind {
        signature,      // the thinned copy fails the signature check (detail: the check's reason)
        blocked,        // the plan has a blocker
        backupStranded, // the original lies at `detail` instead of the Trash
        heldAside,      // the app was slimmed; the helper holds its original until the next start
        alreadyBroken,  // the original already failed the signature check
        noGain,         // thinning freed nothing
        backupMissing,  // the original is no longer where the record says
        notReplaced,    // the administrator script did not replace the app
        cancelled,      // the administrator prompt was cancelled
        system,         // a file operation failed (detail: what, code: why)
    };
    Kind kind = Kind::system;
    std::string detail;
    std::optional<SlimBlocker> blocker;
    std::error_code code;

    static SlimError of(Kind kind, std::string detail = {}) { return {kind, std::move(detail), {}, {}}; }
    static SlimError blockedBy(SlimBlocker blocker) { return {Kind::blocked, {}, blocker, {}}; }
    // A failed file operation: `what` says what was being done ("Cannot copy X").
    static SlimError failure(std::string what, std::error_code code) {
        return {Kind::system, std::move(what), {}, code};
    }

    // English.
    std::string description() const;
    bool operator==(const SlimError&) const = default;
};

// A value or the slimming error that prevented it.
template <class T>
using SlimResult = ValueOrError<T, SlimError>;

} // namespace brightnook
