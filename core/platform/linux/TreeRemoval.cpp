#include "core/platform/TreeRemoval.h"

#include "core/platform/linux/FolderChain.h"

#include <cerrno>
#include <dirent.h>
#include <unistd.h>

namespace brightnook::platform {

namespace {

using detail::FolderChain;

std::error_code lastError() { return {errno, std::generic_category()}; }

// Deletes one folder tree below the folder `base` holds, depth first.
class Removal final {
public:
    Removal(int base, std::uint64_t volume) : base_(base), volume_(volume), chain_(base) {}

    std::error_code run(const std::string& top) {
        open(top);
        while (!chain_.empty()) {
            FolderChain::Folder& folder = chain_.back();
            if (folder.next < folder.pending.size()) {
                const std::string name = std::move(folder.pending[folder.next++]);
                open(name);
                continue;
            }
            const std::string name = std::move(folder.name);
            const bool keep = folder.keep;
            chain_.leave();
            if (keep) {
                keepLast();
                continue;
            }
            const int at = chain_.empty() ? base_ : chain_.fd();
            if (at < 0) {
                fail(lastError());
                continue;
            }
            if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) fail(lastError());
        }
        return first_;
    }

private:
    // Something stays in the last folder (and so in every folder above it).
    void keepLast() {
        if (!chain_.empty()) chain_.back().keep = true;
    }
    void fail(std::error_code error) {
        if (!first_) first_ = error;
        keepLast();
    }
    int here() { return chain_.empty() ? base_ : chain_.fd(); }

    // Enters the subfolder `name` of the last folder, deletes everything in
    // it that is not a folder and lines up its subfolders.
    void open(const std::string& name) {
        const std::error_code entered = chain_.enter(name, volume_);
        if (entered) {
            const int at = here();
            if (entered == std::errc::no_such_file_or_directory) return;
            if (entered == std::errc::device_or_resource_busy || at < 0) return fail(entered);
            if (entered == std::errc::not_a_directory || entered == std::errc::too_many_symbolic_link_levels) {
                // No longer a folder: what took its place goes as it is.
                if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) fail(lastError());
                return;
            }
            // A folder that cannot be opened still goes when it is empty.
            if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
            return fail(entered);
        }

        // What a failed listing did read is still deleted; the folder stays.
        if (!chain_.list(names_)) fail(lastError());
        const int at = chain_.fd();
        if (at < 0) return fail(lastError());
        for (detail::Name& entry : names_) {
            const char* entryName = entry.name.c_str();
            if (entry.type != DT_DIR) {
                // unlink never takes a folder (EISDIR), and a mount point
                // answers EBUSY.
                if (::unlinkat(at, entryName, 0) == 0 || errno == ENOENT) continue;
                if (errno != EISDIR) {
                    fail(lastError());
                    continue;
                }
            }
            struct statx status {};
            const int error = detail::statusAt(at, entryName, STATX_TYPE | STATX_INO, status);
            if (error == ENOENT) continue;
            if (error != 0) {
                fail({error, std::generic_category()});
                continue;
            }
            if (!S_ISDIR(status.stx_mode)) {
                if (::unlinkat(at, entryName, 0) != 0 && errno != ENOENT) fail(lastError());
                continue;
            }
            if (detail::isMountRoot(status) || detail::deviceOf(status) != volume_) {
                fail(std::make_error_code(std::errc::device_or_resource_busy));
                continue;
            }
            chain_.back().pending.push_back(std::move(entry.name));
        }
    }

    const int base_;
    const std::uint64_t volume_;
    FolderChain chain_;
    std::vector<detail::Name> names_;
    std::error_code first_;
};

} // namespace

std::error_code removeTree(const std::string& path) {
    detail::TopItem top;
    detail::openTop(path, top, /*wholePathAllowed=*/false);
    if (top.error) return top.error;

    struct statx status {};
    if (const int error = detail::statusAt(top.parent, top.name.c_str(), STATX_TYPE | STATX_INO, status))
        return {error, std::generic_category()};
    const bool folder = S_ISDIR(status.stx_mode);
    // A mount root is known by its attribute, and a folder also by a device
    // that differs from the folder holding it (systems without the attribute).
    struct statx above {};
    const bool aboveKnown = ::statx(top.parent, "", AT_EMPTY_PATH, STATX_TYPE, &above) == 0;
    if (detail::isMountRoot(status) || (folder && aboveKnown && detail::deviceOf(status) != detail::deviceOf(above)))
        return std::make_error_code(std::errc::device_or_resource_busy);

    if (!folder) {
        if (::unlinkat(top.parent, top.name.c_str(), 0) != 0) return lastError();
        return {};
    }
    return Removal(top.parent, detail::deviceOf(status)).run(top.name);
}

} // namespace brightnook::platform
