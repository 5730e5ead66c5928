#include "core/platform/TreeWalk.h"

#include "core/platform/linux/FolderChain.h"

namespace brightnook::platform {

namespace {

constexpr unsigned kWanted =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_BTIME;

} // namespace

bool walkTree(const std::string& path, const std::function<bool(const DirectoryEntry&)>& visit) {
    using namespace detail;
    TopItem top;
    openTop(path, top, /*wholePathAllowed=*/true);
    if (top.error) return false;
    struct statx status {};
    if (statusAt(top.parent, top.name.c_str(), kWanted, status) != 0) return false;
    DirectoryEntry entry;
    entry.name = top.name;
    describe(status, entry);
    if (!visit(entry)) return false;
    if (entry.type != DirectoryEntry::Type::folder) return true;

    // The walk stays on the top's volume, even when the top is a mount root.
    const std::uint64_t volume = deviceOf(status);
    FolderChain chain(top.parent);
    std::vector<Name> names;
    // Visits the entries of the folder just entered and lines up its
    // subfolders; false when the visitor ended the walk.
    const auto readFolder = [&]() -> bool {
        chain.list(names); // a listing cut short still yields what it read
        const int at = chain.fd();
        if (at < 0) return true;
        for (Name& name : names) {
            if (statusAt(at, name.name.c_str(), kWanted, status) != 0) continue;
            entry.name = std::move(name.name);
            describe(status, entry);
            const bool folder = entry.type == DirectoryEntry::Type::folder;
            entry.otherVolume = isMountRoot(status) || (folder && deviceOf(status) != volume);
            if (!visit(entry)) return false;
            if (folder && !entry.otherVolume) chain.back().pending.push_back(entry.name);
        }
        return true;
    };

    if (chain.enter(top.name, volume, /*mountRootAllowed=*/true)) return true;
    if (!readFolder()) return false;
    while (!chain.empty()) {
        FolderChain::Folder& folder = chain.back();
        if (folder.next == folder.pending.size()) {
            chain.leave();
            continue;
        }
        const std::string name = std::move(folder.pending[folder.next++]);
        if (chain.enter(name, volume)) continue; // gone, unreadable or another volume
        if (!readFolder()) return false;
    }
    return true;
}

} // namespace brightnook::platform
