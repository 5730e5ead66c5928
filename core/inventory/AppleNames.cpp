#include "core/inventory/AppleNames.h"

#include "core/platform/Unicode.h"

namespace brightnook::AppleNames {

bool isApple(std::string_view text) {
    const std::string lower = platform::lowercased(text);
    if (lower.find("com.apple.") == std::string::npos) return false;
    // Scripts and workflows that users save carry these prefixes; they are theirs, not Apple's.
    if (lower.starts_with("com.apple.scripteditor.id.")) return false;
    if (lower.starts_with("com.apple.automator.")) return false;
    return true;
}

} // namespace brightnook::AppleNames
