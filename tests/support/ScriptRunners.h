// Stand-ins for the administrator prompt: one runs scripts with /bin/sh as the
// current user (the real prelude and commands), one only records, one acts as
// a cancelled dialog, one as a failed run. Every one records what it was given.
#pragma once

#include "core/removal/PrivilegedRunner.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brightnook::test {

class ScriptRunner final : public PrivilegedRunner {
public:
    enum class Mode { shell, record, cancel, fail };
    struct Run {
        std::string script;
        std::string prompt;
    };

    explicit ScriptRunner(Mode mode, std::string failureText = "It went wrong.\n")
        : mode_(mode), failureText_(std::move(failureText)) {}

    std::optional<PrivilegeError> run(const std::string& script, const std::string& prompt) const override;

    std::vector<Run> runs() const;
    std::size_t runCount() const { return runs().size(); }
    // Called inside run(), before the script runs (e.g. to note the order of events).
    void onRun(std::function<void()> hook) { hook_ = std::move(hook); }

private:
    Mode mode_;
    std::string failureText_;
    std::function<void()> hook_;
    mutable std::mutex mutex_;
    mutable std::vector<Run> runs_;
};

std::shared_ptr<ScriptRunner> shellRunner();
std::shared_ptr<ScriptRunner> recordingRunner();
std::shared_ptr<ScriptRunner> cancellingRunner();
std::shared_ptr<ScriptRunner> failingRunner(std::string text = "It went wrong.\n");

} // namespace brightnook::test
