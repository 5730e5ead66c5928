// Running one shell script per user action as the administrator, behind the
// system's own password prompt.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace brightnook {

// The two ways a run as administrator fails.
struct PrivilegeError {
    enum class Kind { failed, cancelled };
    Kind kind = Kind::failed;
    std::string text; // failed: what the prompt tool or the script wrote to standard error

    static PrivilegeError failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static PrivilegeError cancelled() { return {Kind::cancelled, {}}; }

    // failed: the text itself; cancelled: "The administrator password was not entered."
    std::string description() const;
    bool operator==(const PrivilegeError&) const = default;
};

// Runs a script as the administrator after the password prompt; engines hold it
// by shared pointer, so tests pass a runner that uses the current user's shell.
class PrivilegedRunner {
public:
    virtual ~PrivilegedRunner() = default;
    // Returns once the script has finished: nullopt on success.
    virtual std::optional<PrivilegeError> run(const std::string& script, const std::string& prompt) const = 0;
};

// The only real runner: pkexec with the desktop's authentication agent, running
// /bin/sh with the script on its standard input (no limit on the script's length).
// pkexec shows its own dialog; it cannot show `prompt`.
class AdministratorPrompt final : public PrivilegedRunner {
public:
    static constexpr const char* defaultExecutable = "/usr/bin/pkexec";
    // pkexec's exit status when the user dismissed the dialog.
    static constexpr int cancelledStatus = 126;

    // When `logFile` is given, the prompt tool's own words for a failure it
    // turns into a plain sentence are appended to it.
    explicit AdministratorPrompt(std::string executable = defaultExecutable, std::string logFile = {})
        : executable_(std::move(executable)), logFile_(std::move(logFile)) {}
    std::optional<PrivilegeError> run(const std::string& script, const std::string& prompt) const override;

    // The plain sentence for what pkexec wrote when it could not ask (no
    // authentication agent, no polkit) or was refused; nullopt for any other
    // text, which is the script's own and stands as it is.
    static std::optional<std::string> plainReason(const std::string& errorOutput);

private:
    std::string executable_;
    std::string logFile_;
};

} // namespace brightnook
