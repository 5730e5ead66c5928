// Mounted volumes of this process's mount namespace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brightnook::platform {

std::vector<std::string> mountPoints();
std::vector<std::string> parseMountPoints(std::string_view mountinfo);
std::vector<std::string> mountPointsBelow(const std::string& folder);

}  // namespace brightnook::platform
