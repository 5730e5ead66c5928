// Whether the process may read the folders that Full Disk Access guards.
#pragma once

#include <string>

namespace brightnook::Permissions {

// The one test of Full Disk Access, computed anew on every call. This system
// has no privacy database guarding the user's folders, so access is always
// granted here.
bool hasFullDiskAccess();

// The probe the test makes where such a database exists: whether the file
// opens for reading (closed again at once; nothing is read). Never blocks on a
// FIFO. False for any failure.
bool canOpenForReading(const std::string& path);

} // namespace brightnook::Permissions
