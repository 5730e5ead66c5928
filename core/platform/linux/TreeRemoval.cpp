#include "core/platform/TreeRemoval.h"
#include <filesystem>
namespace brightnook::platform {
std::error_code removeTree(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return error;
}
}
