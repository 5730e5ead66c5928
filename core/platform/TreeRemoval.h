#pragma once
#include <string>
#include <system_error>
namespace brightnook::platform {
std::error_code removeTree(const std::string& path);
}
