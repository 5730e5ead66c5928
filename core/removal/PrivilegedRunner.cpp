#include "core/removal/PrivilegedRunner.h"

#include "core/platform/Process.h"

#include <ctime>
#include <filesystem>
#include <fstream>

namespace brightnook {
namespace {

// Standard error as text: each maximal invalid piece (an impossible byte, or the
// start of a sequence cut short) becomes one U+FFFD, as the standard decoders do.
std::string repairedUTF8(const std::string& bytes) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // The length of the sequence and the range its second byte must fall in, which
        // rules out overlong forms, surrogates and code points beyond U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead == 0xE0)
            length = 3, low = 0xA0;
        else if (lead == 0xED)
            length = 3, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF)
            length = 3;
        else if (lead == 0xF0)
            length = 4, low = 0x90;
        else if (lead == 0xF4)
            length = 4, high = 0x8F;
        else if (lead >= 0xF1 && lead <= 0xF3)
            length = 4;
        std::size_t taken = 1;
        while (taken < length && i + taken < bytes.size()) {
            unsigned char next = byte(i + taken);
            bool fits = taken == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
            if (!fits) break;
            ++taken;
        }
        if (length > 0 && taken == length)
            out.append(bytes, i, length);
        else
            out += replacement;
        i += taken;
    }
    return out;
}

// Appends the prompt tool's own words, with the time, to the log.
void keepRawText(const std::string& logFile, const std::string& text) {
    if (logFile.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(logFile).parent_path(), ignored);
    std::ofstream log(logFile, std::ios::app);
    const std::time_t now = std::time(nullptr);
    char stamp[32] = {};
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    log << stamp << " administrator prompt: " << text << (text.ends_with('\n') ? "" : "\n");
}

} // namespace

std::optional<std::string> AdministratorPrompt::plainReason(const std::string& errorOutput) {
    const auto says = [&](const char* words) { return errorOutput.find(words) != std::string::npos; };
    if (says("No authentication agent found"))
        return "No administrator prompt could be shown, as no password agent is running on this desktop, so "
               "nothing could be done as the administrator.";
    if (says("Error getting authority") || says("Error initializing authority"))
        return "The system's permission service (polkit) is not running, so nothing could be done as the "
               "administrator.";
    if (says("Error executing command as another user: Not authorized"))
        return "This account is not allowed to act as the administrator.";
    return std::nullopt;
}

std::string PrivilegeError::description() const {
    if (kind == Kind::cancelled) return "The administrator password was not entered.";
    return text;
}

std::optional<PrivilegeError> AdministratorPrompt::run(const std::string& script, const std::string&) const {
    // Without --disable-internal-agent pkexec falls back to asking on the terminal
    // that started the app, which looks like a hang. The script travels on standard
    // input, so its length is not limited by the kernel's argument space. It goes
    // as one group: the shell runs nothing of it until it has read the group to
    // its end, so a script cut short (we died while writing it) runs not at all.
    auto result = platform::runProcess(executable_, {"--disable-internal-agent", "/bin/sh"}, "{\n" + script + "\n}\n");
    if (!result.started) return PrivilegeError::failed("The administrator prompt could not be started.");
    if (result.exitCode == 0) return std::nullopt;
    if (result.exitCode == cancelledStatus) return PrivilegeError::cancelled();
    std::string text = repairedUTF8(result.errorOutput);
    if (text.find("Error executing command as another user: Request dismissed") != std::string::npos)
        return PrivilegeError::cancelled();
    if (std::optional<std::string> plain = plainReason(text)) {
        keepRawText(logFile_, text);
        return PrivilegeError::failed(std::move(*plain));
    }
    if (text.empty()) {
        // A refused move writes nothing; the user still needs a reason.
        text = result.signal != 0
            ? "The administrator script was stopped by signal " + std::to_string(result.signal) + "."
            : "The administrator script failed with status " + std::to_string(result.exitCode) + ".";
    }
    return PrivilegeError::failed(std::move(text));
}

} // namespace brightnook
