#include "core/inventory/Permissions.h"

#include <fcntl.h>
#include <unistd.h>

namespace brightnook::Permissions {

bool canOpenForReading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool hasFullDiskAccess() { return true; }

} // namespace brightnook::Permissions
