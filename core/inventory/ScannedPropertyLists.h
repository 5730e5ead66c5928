// The property lists a scan reads from bundles and launch-job folders. A real
// one is a few KiB; a huge one would cost the parse's memory and time on every
// scan, so anything larger than a limit is left out, with the reason noted for
// the scan log.
#pragma once

#include "core/platform/PropertyList.h"

#include <cstddef>
#include <optional>
#include <string>

namespace brightnook {

inline constexpr std::size_t maximumScannedPropertyListSize = 1u << 20;

// The property list at `path` (links followed), or nothing when it cannot be
// read or is larger than maximumScannedPropertyListSize (noted then).
std::optional<platform::PropertyListValue> readScannedPropertyList(const std::string& path);

} // namespace brightnook
