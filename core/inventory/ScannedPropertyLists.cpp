#include "core/inventory/ScannedPropertyLists.h"

#include "core/foundation/Patience.h"

#include <sys/stat.h>

namespace brightnook {

std::optional<platform::PropertyListValue> readScannedPropertyList(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) > maximumScannedPropertyListSize) {
        Patience::note(path + ": not read, a property list larger than 1 MiB");
        return std::nullopt;
    }
    // A file that grows past the limit meanwhile is not read either.
    return platform::readPropertyList(path, maximumScannedPropertyListSize);
}

} // namespace brightnook
