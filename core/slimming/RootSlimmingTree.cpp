#include "core/slimming/RootSlimmingTree.h"

#include "core/platform/Descriptor.h"
#include "core/platform/FixedFolders.h"
#include "core/slimming/RootSlimmingText.h"
#include "core/slimming/SignatureCheckDetail.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace brightnook::RootSlimming::detail {

bool isEmptyFolder(int folder) {
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return false;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
    ::closedir(listing);
    return empty;
}

std::optional<std::vector<std::string>> namesIn(int folder) {
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return std::nullopt;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return std::nullopt;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

bool ownTree(int folder, uid_t user, gid_t group) {
    const auto names = namesIn(folder);
    if (!names) return false;
    bool ok = true;
    for (const std::string& name : *names) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(status.st_mode)) {
            const platform::Descriptor inner(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner || !ownTree(inner.get(), user, group)) return false;
        }
        if (::fchownat(folder, name.c_str(), user, group, AT_SYMLINK_NOFOLLOW) != 0) ok = false;
        // chown clears the set-ID bits of a file; a plan never includes them.
    }
    return ok && ::fchown(folder, user, group) == 0;
}

std::optional<std::string> listingDigest(int folder) {
    std::string listing;
    const auto add = [&](const std::string& path, const struct stat& status, const std::string& target) {
        std::ostringstream line;
        line << path.size() << ':' << path << ' ' << status.st_mode << ' ' << status.st_uid << ':' << status.st_gid
             << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << '.' << status.st_mtim.tv_nsec << ' '
             << status.st_ino << ' ' << target.size() << ':' << target << '\n';
        listing += line.str();
    };
    std::function<bool(int, const std::string&)> walk = [&](int at, const std::string& prefix) {
        const auto names = namesIn(at);
        if (!names) return false;
        for (const std::string& name : *names) {
            struct stat status {};
            if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
            std::string target;
            if (S_ISLNK(status.st_mode)) {
                char buffer[4096];
                const ssize_t size = ::readlinkat(at, name.c_str(), buffer, sizeof buffer);
                if (size < 0) return false;
                target.assign(buffer, std::size_t(size));
            }
            add(prefix + name, status, target);
            if (S_ISDIR(status.st_mode)) {
                const platform::Descriptor inner(
                    ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!inner || !walk(inner.get(), prefix + name + "/")) return false;
            }
        }
        return true;
    };
    struct stat top {};
    if (::fstat(folder, &top) != 0) return std::nullopt;
    add(".", top, {});
    if (!walk(folder, {})) return std::nullopt;
    const std::string digest =
        SignatureCheck::detail::digestOf(static_cast<std::uint8_t>(SignatureCheck::detail::Digest::sha256), listing);
    if (digest.empty()) return std::nullopt;
    return hex(digest).substr(1); // the digits alone, without the word's mark
}

std::optional<std::string> listingDigestIn(int folder, const std::string& name) {
    const platform::Descriptor item(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!item) return std::nullopt;
    return listingDigest(item.get());
}

} // namespace brightnook::RootSlimming::detail
