// The one test of whether an identifier or a file name belongs to Apple.
#pragma once

#include <string_view>

namespace brightnook::AppleNames {

// True when the lower-cased text contains "com.apple." anywhere and begins with
// neither "com.apple.scripteditor.id." nor "com.apple.automator.".
bool isApple(std::string_view text);

} // namespace brightnook::AppleNames
