/*
 * Derives an application's Apple identity, processor-family checks and main-executable path from
 * fields read at scan time.
 */
#include "core/inventory/InstalledApp.h"

#include "core/inventory/AppleNames.h"

namespace brightnook {

bool InstalledApp::claimsToBeApple() const { return AppleNames::isApple(bundleID); }

bool InstalledApp::isApple() const { return claimsToBeApple() && isSignedByApple; }

bool InstalledApp::isUniversal() const {
    return architectures.contains(CPUFamily::arm) && architectures.contains(CPUFamily::intel);
}

// An empty architecture set gives false, as does any set with a second family.
bool InstalledApp::isIntelOnly() const { return architectures.size() == 1 && architectures.contains(CPUFamily::intel); }

bool InstalledApp::isUsableExecutableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos;
}

std::optional<std::string> InstalledApp::executableURL() const {
    if (!executableName || !isUsableExecutableName(*executableName)) return std::nullopt;
    std::string path = url;
    // Adds a slash only when one is missing, so "/A.app" and "/A.app/" both give
    // "/A.app/Contents/MacOS/x".
    if (path.empty() || path.back() != '/') path += '/';
    return path + "Contents/MacOS/" + *executableName;
}

} // namespace brightnook
