#include "core/slimming/RootSlimmingTree.h"

#include "core/platform/Descriptor.h"
#include "core/platform/FixedFolders.h"
#include "core/slimming/RootSlimmingText.h"
#include "core/slimming/SignatureCheckDetail.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace {

// The extended attributes of the item at `path`, a final link not followed:
// each name and value, in name order, each with its length. Nothing when
// they cannot be read.
std::optional<std::string> attributesOf(const std::string& path) {
    std::string names;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? std::optional<std::string>(std::string()) : std::nullopt;
        names.assign(std::size_t(size), '\0');
        const ssize_t got = size == 0 ? 0 : ::llistxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(std::size_t(got));
            break;
        }
        if (errno != ERANGE || attempt == 3) return std::nullopt;
    }
    std::vector<std::string> sorted;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (!name.empty()) sorted.push_back(name);
    }
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (const std::string& name : sorted) {
        std::string value;
        for (int attempt = 0;; ++attempt) {
            const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
            if (size < 0) return std::nullopt;
            value.assign(std::size_t(size), '\0');
            const ssize_t got = size == 0 ? 0 : ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(std::size_t(got));
                break;
            }
            if (errno != ERANGE || attempt == 3) return std::nullopt;
        }
        out += std::to_string(name.size()) + ':' + name + '=' + std::to_string(value.size()) + ':' + value + ' ';
    }
    return out;
}

std::optional<std::string> digestOfListing(int folder, DigestForm form) {
    const bool full = form == DigestForm::full;
    std::string listing;
    // `at` and `name` name the entry to read the extended attributes of.
    const auto add = [&](const std::string& path, const struct stat& status, const std::string& target,
                         const std::string& item) {
        std::ostringstream line;
        line << path.size() << ':' << path << ' ' << status.st_mode << ' ' << status.st_uid << ':' << status.st_gid
             << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << '.' << status.st_mtim.tv_nsec << ' '
             << status.st_ino << ' ' << target.size() << ':' << target;
        if (full) {
            const auto attributes = attributesOf(item);
            if (!attributes) return false;
            line << ' ' << status.st_ctim.tv_sec << '.' << status.st_ctim.tv_nsec << ' ' << *attributes;
        }
        line << '\n';
        listing += line.str();
        return true;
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
            if (!add(prefix + name, status, target, platform::pathThrough(at) + "/" + name)) return false;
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
    if (!add(".", top, {}, platform::pathThrough(folder))) return std::nullopt;
    if (!walk(folder, {})) return std::nullopt;
    const std::string digest =
        SignatureCheck::detail::digestOf(static_cast<std::uint8_t>(SignatureCheck::detail::Digest::sha256), listing);
    if (digest.empty()) return std::nullopt;
    const std::string digits = hex(digest).substr(1); // the digits alone, without the word's mark
    return full ? fullDigestMark + digits : digits;
}

} // namespace

std::optional<std::string> listingDigest(int folder) { return digestOfListing(folder, DigestForm::full); }

std::optional<std::string> listingDigestIn(int folder, const std::string& name) {
    const platform::Descriptor item(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!item) return std::nullopt;
    return listingDigest(item.get());
}

std::optional<DigestForm> digestForm(const std::string& word) {
    const auto digits = [](const std::string& text) {
        return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    if (word.starts_with(fullDigestMark) && digits(word.substr(std::strlen(fullDigestMark)))) return DigestForm::full;
    if (digits(word)) return DigestForm::earlier;
    return std::nullopt;
}

bool listingMatches(int folder, const std::string& name, const std::string& digest) {
    const auto form = digestForm(digest);
    if (!form) return false;
    const platform::Descriptor item(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!item) return false;
    return digestOfListing(item.get(), *form) == digest;
}

} // namespace brightnook::RootSlimming::detail
