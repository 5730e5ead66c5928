#include "core/platform/Mounts.h"

#include "core/platform/Trash.h"

#include <fstream>
#include <sstream>

namespace brightnook::platform {

std::vector<std::string> parseMountPoints(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devs, root, point;
        if (!(fields >> id >> parent >> devs >> root >> point)) continue;
        std::string decoded;
        for (std::size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size() + 0 && i + 3 <= point.size() - 1 + 1) {
                decoded.push_back(static_cast<char>((point[i + 1] - '0') * 64 + (point[i + 2] - '0') * 8 + (point[i + 3] - '0')));
                i += 3;
            } else {
                decoded.push_back(point[i]);
            }
        }
        out.push_back(decoded);
    }
    return out;
}

std::vector<std::string> mountPoints() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream buffer;
    buffer << in.rdbuf();
    return parseMountPoints(buffer.str());
}

std::vector<std::string> mountPointsBelow(const std::string& folder) {
    auto real = resolvedPath(folder);
    std::vector<std::string> out;
    if (!real) return out;
    std::string prefix = *real == "/" ? "/" : *real + "/";
    for (auto& point : mountPoints())
        if (point.size() > prefix.size() && point.compare(0, prefix.size(), prefix) == 0) out.push_back(point);
    return out;
}

}  // namespace brightnook::platform
