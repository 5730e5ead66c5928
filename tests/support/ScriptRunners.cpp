/*
 * Each call to run is recorded first, then the optional hook runs, then the mode decides. Record,
 * cancel and fail modes return at once; shell mode runs the script with /bin/sh. The factories
 * only choose the mode and hand out a shared runner, which a test keeps to inspect runs()
 * afterwards.
 */
#include "support/ScriptRunners.h"

#include "core/platform/Process.h"

namespace brightnook::test {

// Only the append is under the lock. The hook runs after it is released, so a hook may call runs()
// without deadlocking on the non-recursive mutex.
std::optional<PrivilegeError> ScriptRunner::run(const std::string& script, const std::string& prompt) const {
    {
        std::lock_guard lock(mutex_);
        runs_.push_back({script, prompt});
    }
    if (hook_) hook_();
    switch (mode_) {
        case Mode::record:
            return std::nullopt;
        case Mode::cancel:
            return PrivilegeError::cancelled();
        case Mode::fail:
            return PrivilegeError::failed(failureText_);
        case Mode::shell:
            break;
    }
    auto result = platform::runProcess("/bin/sh", {"-s"}, script);
    if (result.exitCode == 0) return std::nullopt;
    // Standard error text, when there is any, becomes the message. Otherwise the status is quoted;
    // for example, status 3 gives "The administrator script failed with status 3."
    if (!result.errorOutput.empty()) return PrivilegeError::failed(result.errorOutput);
    return PrivilegeError::failed("The administrator script failed with status " + std::to_string(result.exitCode) +
                                  ".");
}

// Returns a copy taken under the lock, so callers can iterate while other threads keep calling
// run.
std::vector<ScriptRunner::Run> ScriptRunner::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::shared_ptr<ScriptRunner> shellRunner() { return std::make_shared<ScriptRunner>(ScriptRunner::Mode::shell); }
std::shared_ptr<ScriptRunner> recordingRunner() { return std::make_shared<ScriptRunner>(ScriptRunner::Mode::record); }
std::shared_ptr<ScriptRunner> cancellingRunner() { return std::make_shared<ScriptRunner>(ScriptRunner::Mode::cancel); }
std::shared_ptr<ScriptRunner> failingRunner(std::string text) {
    return std::make_shared<ScriptRunner>(ScriptRunner::Mode::fail, std::move(text));
}

} // namespace brightnook::test
