// Small file-system steps shared by the parts of the Remover.
#pragma once

#include "core/platform/Trash.h"
#include "core/removal/RemovalRecords.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook::removal_detail {

// Something is at `path`, a symbolic link included (lstat).
bool existsOrIsLink(const std::string& path);

// Something is at `path` once symbolic links are followed (stat).
bool existsFollowingLinks(const std::string& path);

// The bytes the item occupies now, measured as it is about to move; `scanned`
// when it cannot be measured (gone, or a folder the user may not read).
std::int64_t sizeAtMove(const std::string& path, std::int64_t scanned);

// rmdir: removes an empty folder, leaves anything else alone.
void removeEmptyFolder(const std::string& path);

// `parts` joined with `separator`.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// The number of characters (code points) of a path's clean form.
std::size_t characterCount(std::string_view text);

// Identities as the Trash layer, the records and the administrator scripts know them.
platform::FileIdentity fileIdentity(const ItemIdentity& identity);
platform::FileIdentity fileIdentity(const TrashIdentity& identity);
ItemIdentity itemIdentity(const platform::FileIdentity& identity);
std::string scriptWord(const ItemIdentity& identity);
std::string scriptWord(const TrashIdentity& identity);

} // namespace brightnook::removal_detail
