/*
 * Turns slimming results into text: rawValue gives each SlimBlocker its case name, explanation
 * gives the sentence the user reads, and SlimError::description picks its message by kind, reusing
 * explanation for a blocked error and the privilege error's own text for a cancelled one.
 * SlimPlan::estimatedSavings adds up the per-file estimates of a plan.
 */
#include "core/slimming/SlimPlan.h"
#include "core/slimming/SlimError.h"

#include "core/platform/SystemInfo.h"
#include "core/removal/PrivilegedRunner.h"

namespace brightnook {

std::string_view rawValue(SlimBlocker blocker) {
    switch (blocker) {
        case SlimBlocker::apple:
            return "apple";
        case SlimBlocker::appStore:
            return "appStore";
        case SlimBlocker::rosettaInUse:
            return "rosettaInUse";
        case SlimBlocker::otherUsersApp:
            return "otherUsersApp";
        case SlimBlocker::changeableFolder:
            return "changeableFolder";
        case SlimBlocker::setuid:
            return "setuid";
        case SlimBlocker::intelHelpers:
            return "intelHelpers";
        case SlimBlocker::nothingToRemove:
            return "nothingToRemove";
    }
    // Reached only for a value outside the listed cases, which then reads as "nothingToRemove".
    return "nothingToRemove";
}

std::string explanation(SlimBlocker blocker) {
    switch (blocker) {
        case SlimBlocker::apple:
            return "Apps from Apple are not modified.";
        case SlimBlocker::appStore:
            return "The App Store manages this app, and would not update it any more.";
        case SlimBlocker::rosettaInUse:
            return "You open this app with Rosetta, so it needs its Intel code.";
        case SlimBlocker::otherUsersApp:
            return "Another user owns this app, so only they can slim it.";
        case SlimBlocker::changeableFolder:
            return "You may change its folder but not the app, so it cannot be replaced safely.";
        case SlimBlocker::setuid:
            return "It contains tools with special privileges that a copy would lose.";
        case SlimBlocker::intelHelpers:
            return "It contains Intel-only programs that need the code that would go.";
        case SlimBlocker::nothingToRemove:
            return "No Intel code can be removed without breaking its signature.";
    }
    // Reached only for a value outside the listed cases: an empty sentence.
    return {};
}

// A plain sum of each file's estimate, so an empty plan gives 0; files of 3 MiB and 5 MiB give 8
// MiB.
std::int64_t SlimPlan::estimatedSavings() const {
    std::int64_t total = 0;
    for (const SlimFile& file : files) total += file.intelBytes;
    return total;
}

std::string SlimError::description() const {
    switch (kind) {
        case Kind::signature:
            return "Without its Intel code the app would no longer pass the signature check, so it was left as it was.";
        case Kind::blocked:
            // A blocked error without a blocker describes itself as an empty string.
            return blocker ? explanation(*blocker) : std::string();
        case Kind::backupStranded:
            return "The app was slimmed, but its original could not go to the Trash. It is here: " + detail;
        case Kind::heldAside:
            return "The app was slimmed, but its original is still held aside. The next start of Brightnook puts it "
                   "in the Trash.";
        case Kind::alreadyBroken:
            return "Its signature was already damaged before starting, so it was left as it was.";
        case Kind::noGain:
            return "It would not take less space, so it was left as it was.";
        case Kind::backupMissing:
            return "The original is no longer in the Trash.";
        // Trailing newlines and spaces are cut and a full stop is added when missing: "Not
        // permitted\n" becomes "Not permitted. The app was left as it was."; an empty or blank
        // detail gives the sentence naming the system.
        case Kind::notReplaced: {
            // The administrator run's own reason, when it gave one.
            std::string reason = detail;
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
            if (reason.empty())
                return platform::systemName() + " did not allow replacing it, so it was left as it was.";
            if (reason.back() != '.') reason += '.';
            return reason + " The app was left as it was.";
        }
        case Kind::cancelled:
            return PrivilegeError::cancelled().description();
        case Kind::system:
            // With an error code the detail is followed by its message, as in "Cannot swap the
            // slimmed copy into place: " plus the message and a full stop; without one the detail
            // stands alone.
            return code ? detail + ": " + code.message() + "." : detail;
    }
    // Reached only for a kind outside the listed cases.
    return detail;
}

} // namespace brightnook
