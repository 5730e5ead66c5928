/*
 * Forwards both permission queries to the platform layer unchanged.
 */
#include "core/inventory/Permissions.h"

#include "core/platform/SystemInfo.h"

namespace brightnook::Permissions {

bool canOpenForReading(const std::string& path) { return platform::canOpenForReading(path); }

bool hasFullDiskAccess() { return platform::hasFullDiskAccess(); }

} // namespace brightnook::Permissions
