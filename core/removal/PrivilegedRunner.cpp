#include "core/removal/PrivilegedRunner.h"

#include "core/platform/Process.h"

namespace brightnook {
namespace {

// Standard error as text: invalid UTF-8 sequences become U+FFFD.
std::string repairedUTF8(const std::string& bytes) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        unsigned char lead = byte(i);
        std::size_t length = 0;
        std::uint32_t low = 0;
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, low = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, low = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, low = 0x10000;
        }
        bool valid = length > 0 && i + length <= bytes.size();
        std::uint32_t code = valid ? lead & (0xFF >> (length + 1)) : 0;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) valid = false;
            else code = (code << 6) | (byte(i + k) & 0x3F);
        }
        if (valid && (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        if (valid) {
            out.append(bytes, i, length);
            i += length;
        } else {
            // One replacement per maximal invalid piece: the lead byte and the
            // continuation bytes that follow it.
            out += replacement;
            ++i;
            while (i < bytes.size() && (byte(i) & 0xC0) == 0x80 && lead >= 0xC0) ++i;
        }
    }
    return out;
}

}  // namespace

std::string PrivilegeError::description() const {
    if (kind == Kind::cancelled) return "The administrator password was not entered.";
    return text;
}

std::optional<PrivilegeError> AdministratorPrompt::run(const std::string& script, const std::string&) const {
    // Without --disable-internal-agent pkexec falls back to asking on the terminal
    // that started the app, which looks like a hang. The script travels on standard
    // input, so its length is not limited by the kernel's argument space.
    auto result = platform::runProcess(executable_, {"--disable-internal-agent", "/bin/sh"}, script);
    if (!result.started) return PrivilegeError::failed("The administrator prompt could not be started.");
    if (result.exitCode == 0) return std::nullopt;
    if (result.exitCode == cancelledStatus) return PrivilegeError::cancelled();
    std::string text = repairedUTF8(result.errorOutput);
    if (text.empty()) {
        // A refused move writes nothing; the user still needs a reason.
        text = result.signal != 0
                   ? "The administrator script was stopped by signal " + std::to_string(result.signal) + "."
                   : "The administrator script failed with status " + std::to_string(result.exitCode) + ".";
    }
    return PrivilegeError::failed(std::move(text));
}

}  // namespace brightnook
