/*
 * Fingerprints a folder tree so that a later step can tell whether it is unchanged. Each entry
 * becomes one line holding its path, mode, owner, size, modification time, inode and link target.
 * In the full form the line also holds the change time and extended attributes. The lines are
 * hashed with SHA-256 and written as hexadecimal. A stored digest word tells which form made it,
 * and listingMatches recomputes the digest in that same form before comparing.
 */
#include "core/slimming/RootSlimmingTree.h"

#include "core/platform/Descriptor.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FixedFolders.h"
#include "core/slimming/RootSlimmingText.h"
#include "core/slimming/SignatureCheckDetail.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <sstream>

namespace brightnook::RootSlimming::detail {

// Reads through a new descriptor opened on ".", so closedir does not close the caller's
// descriptor. A folder that cannot be read counts as not empty.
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
    const auto attributes = platform::extendedAttributes(path);
    if (!attributes) return std::nullopt;
    std::string out;
    // Each name and value carries its length first, so no name or value can be mistaken for the
    // boundary of another.
    for (const auto& [name, value] : *attributes)
        out += std::to_string(name.size()) + ':' + name + '=' + std::to_string(value.size()) + ':' + value + ' ';
    return out;
}

// Any entry that cannot be read fails the whole digest rather than being skipped, so nothing is
// left out of a listing without notice.
std::optional<std::string> digestOfListing(int folder, DigestForm form) {
    const bool full = form == DigestForm::full;
    std::string listing;
    // `at` and `name` name the entry to read the extended attributes of.
    const auto add = [&](const std::string& path, const struct stat& status, const std::string& target,
                         const std::string& item) {
        std::ostringstream line;
        // The length prefix on each path keeps a name that contains spaces or newlines from
        // looking like separate fields.
        line << path.size() << ':' << path << ' ' << status.st_mode << ' ' << status.st_uid << ':' << status.st_gid
             << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << '.' << status.st_mtim.tv_nsec << ' '
             << status.st_ino << ' ' << target.size() << ':' << target;
        if (full) {
            const auto attributes = attributesOf(item);
            // In the full form, attributes that cannot be read fail the digest.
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
    // The top folder is listed as "." with its own status, so changes to its mode or owner also
    // change the digest.
    if (!add(".", top, {}, platform::pathThrough(folder))) return std::nullopt;
    if (!walk(folder, {})) return std::nullopt;
    const std::string digest =
        SignatureCheck::detail::digestOf(static_cast<std::uint8_t>(SignatureCheck::detail::Digest::sha256), listing);
    if (digest.empty()) return std::nullopt;
    // hex puts "x" in front of the digits, so substr(1) removes it and leaves the 64 digits of the
    // SHA-256 digest.
    const std::string digits = hex(digest).substr(1); // the digits alone, without the word's mark
    return full ? fullDigestMark + digits : digits;
}

// The digest in `form` of the folder `name` in the folder open on `folder`.
std::optional<std::string> digestOfListingIn(int folder, const std::string& name, DigestForm form) {
    const platform::Descriptor item(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!item) return std::nullopt;
    return digestOfListing(item.get(), form);
}

} // namespace

std::optional<std::string> listingDigest(int folder) { return digestOfListing(folder, DigestForm::full); }

std::optional<std::string> listingDigestIn(int folder, const std::string& name) {
    return digestOfListingIn(folder, name, DigestForm::full);
}

// A full digest is fullDigestMark followed by 64 lowercase hex digits. The earlier form is the 64
// digits alone. Anything else has no form.
std::optional<DigestForm> digestForm(const std::string& word) {
    const auto digits = [](const std::string& text) {
        return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    if (word.starts_with(fullDigestMark) && digits(word.substr(std::strlen(fullDigestMark)))) return DigestForm::full;
    if (digits(word)) return DigestForm::earlier;
    return std::nullopt;
}

// A word with no recognisable form never matches. Otherwise the tree is recomputed in the word's
// own form, so digests stored in the earlier form can still be compared.
bool listingMatches(int folder, const std::string& name, const std::string& digest) {
    const auto form = digestForm(digest);
    return form && digestOfListingIn(folder, name, *form) == digest;
}

} // namespace brightnook::RootSlimming::detail
