/*
 * Replaces an installed application folder with a staged one. installRelease first tries an
 * exchange of the two paths in one step. On a cross-device error it copies the staged tree with
 * copyTree into a fresh work folder beside the install and exchanges that copy instead. Where
 * exchange is unsupported, it uses two renames through the same work folder. The work folder is
 * named by installWorkPrefix plus the six characters mkdtemp fills in, and it is removed at the
 * end. removeInstallLeftovers finds work folders an interrupted run left behind, puts a "previous"
 * app back when the install path is empty, and deletes them.
 */
#include "core/update/InstallSwap.h"

#include "core/foundation/SystemPaths.h"
#include "core/platform/Descriptor.h"
#include "core/platform/FileCopies.h"
#include "core/platform/TreeRemoval.h"

#include <cerrno>
#include <climits>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

bool isFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::error_code copyFile(const std::string& from, const std::string& to, mode_t mode) {
    // O_NOFOLLOW makes a link at the source fail instead of being read through; O_NONBLOCK keeps a
    // FIFO swapped in after the lstat from blocking the open.
    const platform::Descriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (source.get() < 0) return lastError();
    // O_EXCL with O_NOFOLLOW makes creation fail if anything, a link included, already has the
    // name, so an existing file is never overwritten.
    const platform::Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (target.get() < 0) return lastError();
    if (const auto error = platform::copyFileContent(source.get(), target.get())) return error;
    // The mode passed to open is reduced by the umask, so fchmod sets the intended bits exactly.
    if (::fchmod(target.get(), mode) != 0) return lastError();
    return {};
}

// The answers of a file system that cannot exchange two names in one step.
bool cannotExchange(const std::error_code& error) {
    return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
        error == std::errc::operation_not_supported;
}

// Puts `replacement` at `installed` with two renames, the old app waiting
// as "previous" in `beside` in between; on failure the old app goes back.
std::error_code replaceByRenames(const std::string& replacement, const std::string& installed,
                                 const std::string& beside) {
    // beside is a fresh mkdtemp folder, so nothing already sits at "previous" for the first rename
    // to replace.
    const std::string previous = appendingPath(beside, previousAppName);
    if (::rename(installed.c_str(), previous.c_str()) != 0) return lastError();
    if (::rename(replacement.c_str(), installed.c_str()) != 0) {
        const std::error_code error = lastError();
        (void)::rename(previous.c_str(), installed.c_str());
        return error;
    }
    return {};
}

} // namespace

std::error_code copyTree(const std::string& from, const std::string& to) {
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0) return lastError();
    // Keeps at most rwxr-xr-x, dropping setuid, setgid, sticky and group or other write.
    const mode_t mode = status.st_mode & 0755;
    if (S_ISLNK(status.st_mode)) {
        // readlink does not add a terminating NUL; the buffer is cut to the returned length before
        // use.
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
        if (length < 0) return lastError();
        target.resize(static_cast<std::size_t>(length));
        if (::symlink(target.c_str(), to.c_str()) != 0) return lastError();
        return {};
    }
    // 0600 is added so the owner can always read and write the copy.
    if (S_ISREG(status.st_mode)) return copyFile(from, to, mode | 0600);
    if (!S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::not_supported);

    // Created 0700 so its entries can be written whatever the source mode; the source mode is
    // applied only after the contents, at 306.
    if (::mkdir(to.c_str(), 0700) != 0) return lastError();
    const platform::Descriptor folder(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return lastError();
    // closedir closes the descriptor fdopendir took, so a duplicate is handed over and folder
    // keeps its own. Names are gathered first so the listing is closed before recursing, holding
    // one listing open at a time.
    DIR* listing = ::fdopendir(::dup(folder.get()));
    if (listing == nullptr) return lastError();
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names)
        if (const auto error = copyTree(appendingPath(from, name), appendingPath(to, name))) return error;
    if (::chmod(to.c_str(), mode | 0700) != 0) return lastError();
    return {};
}

std::error_code installRelease(const std::string& installed, const std::string& staged,
                               const ExchangeFunction& exchangeFunction) {
    if (!isFolder(installed) || !isFolder(staged)) return std::make_error_code(std::errc::not_a_directory);
    // An empty function means the platform exchange.
    const ExchangeFunction exchange = exchangeFunction ? exchangeFunction : ExchangeFunction(platform::exchangePaths);

    std::error_code error = exchange(staged, installed);
    if (!error) {
        // The old bundle now sits where the staged one was.
        (void)platform::removeTree(staged);
        return {};
    }
    // Any other error returns with both paths untouched.
    if (error != std::errc::cross_device_link && !cannotExchange(error)) return error;

    // The work folder lives in the install's parent, so the copy and the renames stay on the
    // install's file system.
    std::string pattern = appendingPath(deletingLastComponent(installed), std::string(installWorkPrefix) + "XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return lastError();
    const std::string beside = pattern;
    if (error == std::errc::cross_device_link) {
        // Another file system: copy beside the install, then swap that copy in.
        const std::string copy = appendingPath(beside, lastComponent(installed));
        error = copyTree(staged, copy);
        if (!error) error = exchange(copy, installed);
        // Exchange already failed as cross-device on the original; if the copy beside the install
        // cannot be exchanged either, the renames move the copy in.
        if (error && cannotExchange(error)) error = replaceByRenames(copy, installed, beside);
    } else {
        error = replaceByRenames(staged, installed, beside);
    }
    (void)platform::removeTree(beside); // the old bundle on success, the copy on failure
    return error;
}

// Returns 0 when the parent folder cannot be listed.
int removeInstallLeftovers(const std::string& installed) {
    const std::string parent = deletingLastComponent(installed);
    DIR* listing = ::opendir(parent.c_str());
    if (listing == nullptr) return 0;
    std::vector<std::string> names;
    const std::string_view prefix = installWorkPrefix;
    while (const dirent* item = ::readdir(listing)) {
        const std::string_view name = item->d_name;
        // Exactly six characters after the prefix, the length mkdtemp's "XXXXXX" produces.
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) names.emplace_back(name);
    }
    ::closedir(listing);
    int removed = 0;
    for (const std::string& name : names) {
        const std::string folder = appendingPath(parent, name);
        struct stat status {};
        // Links, non-folders and folders owned by another user are skipped untouched.
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) continue;
        const std::string previous = appendingPath(folder, previousAppName);
        struct stat app {};
        // The old app goes back only when the install path is reported absent, not on other lstat
        // failures.
        if (::lstat(installed.c_str(), &app) != 0 && errno == ENOENT && isFolder(previous))
            (void)::rename(previous.c_str(), installed.c_str());
        // Counted only when removeTree's result converts to false.
        if (!platform::removeTree(folder)) ++removed;
    }
    return removed;
}

} // namespace brightnook
