#include "core/platform/Trash.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace brightnook::platform {
namespace {

constexpr std::size_t nameLimit = 255;
constexpr std::string_view infoSuffix = ".trashinfo";
constexpr int maximumAttempts = 10000;
constexpr off_t infoSizeLimit = 64 * 1024;

class TrashCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "brightnook.trash"; }
    std::string message(int value) const override {
        switch (static_cast<TrashErrc>(value)) {
        case TrashErrc::noTrash: return "Its volume has no Trash that can take it.";
        case TrashErrc::notAnItem: return "The path is not valid.";
        case TrashErrc::noFreeName: return "The Trash has no free name for it.";
        }
        return "Unknown Trash error.";
    }
};

std::error_code lastError() { return {errno ? errno : EIO, std::generic_category()}; }

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Makes `path` as a private folder, then checks that it is a real folder of
// ours: never a symbolic link, never someone else's.
bool ensurePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// A trash with its files/ and info/ folders. The home trash may be reached
// through links above it (a data folder moved to another disk); its folders
// inside must be our own real folders, like every trash at a volume's top.
bool ensureTrashFolders(const std::string& trash, bool isHome) {
    if (isHome) {
        // Missing folders of the data home are made private, as the base directory rules ask.
        for (std::size_t slash = trash.find('/', 1); slash != std::string::npos; slash = trash.find('/', slash + 1))
            ::mkdir(trash.substr(0, slash).c_str(), 0700);
        if (::mkdir(trash.c_str(), 0700) != 0 && errno != EEXIST) return false;
        struct stat st {};
        if (::stat(trash.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    } else if (!ensurePrivateFolder(trash)) {
        return false;
    }
    return ensurePrivateFolder(trash + "/files") && ensurePrivateFolder(trash + "/info");
}

std::optional<dev_t> deviceOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

// The top folder of the volume that holds `folder` (a resolved path on `device`).
std::string topFolder(std::string folder, dev_t device) {
    while (folder != "/") {
        std::string up = parentOf(folder);
        auto upDevice = deviceOf(up);
        if (!upDevice || *upDevice != device) break;
        folder = up;
    }
    return folder;
}

// The trash for a volume other than the home trash's: $topdir/.Trash/$uid when
// $topdir/.Trash is a real folder with the sticky bit, else $topdir/.Trash-$uid.
std::optional<std::string> topFolderTrash(const std::string& top) {
    std::string uid = std::to_string(::geteuid());
    std::string shared = joined(top, ".Trash");
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        std::string mine = shared + "/" + uid;
        if (ensureTrashFolders(mine, false)) return mine;
    }
    std::string own = joined(top, ".Trash-" + uid);
    if (ensureTrashFolders(own, false)) return own;
    return std::nullopt;
}

// NAME for the n-th attempt, shortened so that NAME.trashinfo fits in one name.
std::string candidateName(const std::string& name, int attempt) {
    std::string suffix = attempt > 1 ? "." + std::to_string(attempt) : "";
    return shortenedName(name, nameLimit - infoSuffix.size() - suffix.size()) + suffix;
}

std::string deletionDate() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A move that never replaces what is at `to`. Where the file system lacks the
// no-replace rename, a checked plain rename is the fallback: inside a trash the
// info file we reserved keeps conforming peers off the name.
int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

std::optional<std::string> readSmallRegularFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= infoSizeLimit) {
        std::string text;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) result = text;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > static_cast<std::size_t>(infoSizeLimit)) break;
        }
    }
    ::close(fd);
    return result;
}

// The folder a trash's relative Path= values start from.
std::optional<std::string> topFolderOfTrash(const std::string& trash) {
    std::string name = nameOf(trash);
    std::string parent = parentOf(trash);
    if (name.rfind(".Trash-", 0) == 0) return parent;
    if (nameOf(parent) == ".Trash") return parentOf(parent);
    return std::nullopt;
}

}  // namespace

std::string shortenedName(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return std::string(name);
    std::size_t cut = limit;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back) --cut;
    if ((static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut = limit;
    return std::string(name.substr(0, cut));
}

std::optional<std::string> resolvedPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string result(real);
    std::free(real);
    return result;
}

std::error_code moveWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameWithoutReplacing(from, to) == 0) return {};
    return lastError();
}

const std::error_category& trashCategory() {
    static const TrashCategory category;
    return category;
}

std::error_code make_error_code(TrashErrc value) { return {static_cast<int>(value), trashCategory()}; }

Trash::Trash(std::string homeTrash) : homeTrash_(std::move(homeTrash)) {}

std::string Trash::homeTrashOfCurrentUser() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') return joined(dataHome, "Trash");
    std::string home;
    const char* homeVariable = std::getenv("HOME");
    if (homeVariable && homeVariable[0] == '/') {
        home = homeVariable;
    } else {
        std::vector<char> buffer(16384);
        passwd entry {};
        passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty()) home = "/";
    return joined(home, ".local/share/Trash");
}

std::string Trash::encodePath(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> Trash::decodePath(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = digit(text[i + 1]), low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::optional<TrashedItem> Trash::moveToTrash(const std::string& given, std::error_code& error) const {
    error.clear();
    std::string path = given;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string name = nameOf(path);
    if (path.empty() || path[0] != '/' || name.empty() || name == "." || name == "..") {
        error = TrashErrc::notAnItem;
        return std::nullopt;
    }

    struct stat item {};
    if (::lstat(path.c_str(), &item) != 0) {
        error = lastError();
        return std::nullopt;
    }
    auto parent = resolvedPath(parentOf(path));
    if (!parent) {
        error = lastError();
        return std::nullopt;
    }
    // The item is moved from its resolved place, which is also what its info file names.
    std::string origin = joined(*parent, name);
    auto parentDevice = deviceOf(*parent);
    if (!parentDevice || *parentDevice != item.st_dev) {
        error = TrashErrc::noTrash;  // a mount point cannot leave its place
        return std::nullopt;
    }

    std::string trash;
    std::optional<std::string> top;  // set for a trash at a volume's top folder
    bool homeUsable = ensureTrashFolders(homeTrash_, true);
    std::optional<dev_t> homeDevice;
    for (std::string folder = homeTrash_; !homeDevice; folder = parentOf(folder)) {
        homeDevice = deviceOf(folder);
        if (folder == "/" || folder == ".") break;
    }
    if (homeDevice == item.st_dev) {
        // The home volume has the home trash and no other.
        if (!homeUsable || deviceOf(homeTrash_ + "/files") != item.st_dev) {
            error = TrashErrc::noTrash;
            return std::nullopt;
        }
        trash = homeTrash_;
    } else {
        std::string volumeTop = topFolder(*parent, item.st_dev);
        auto found = topFolderTrash(volumeTop);
        if (!found || deviceOf(*found + "/files") != item.st_dev) {
            error = TrashErrc::noTrash;
            return std::nullopt;
        }
        trash = *found;
        top = volumeTop;
    }

    std::string recorded = origin;
    if (top) recorded = *top == "/" ? origin.substr(1) : origin.substr(top->size() + 1);
    std::string info = "[Trash Info]\nPath=" + encodePath(recorded) + "\nDeletionDate=" + deletionDate() + "\n";

    for (int attempt = 1; attempt <= maximumAttempts; ++attempt) {
        std::string candidate = candidateName(name, attempt);
        std::string infoPath = trash + "/info/" + candidate + std::string(infoSuffix);
        std::string location = trash + "/files/" + candidate;
        int fd = ::open(infoPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = lastError();
            return std::nullopt;
        }
        bool written = writeAll(fd, info);
        int writeErrno = errno;
        if (::close(fd) != 0 && written) {
            written = false;
            writeErrno = errno;
        }
        if (!written) {
            ::unlink(infoPath.c_str());
            error = {writeErrno ? writeErrno : EIO, std::generic_category()};
            return std::nullopt;
        }
        if (renameWithoutReplacing(origin, location) != 0) {
            int moveErrno = errno;
            ::unlink(infoPath.c_str());
            if (moveErrno == EEXIST || moveErrno == ENOTEMPTY) continue;
            error = {moveErrno, std::generic_category()};
            return std::nullopt;
        }
        TrashedItem result;
        result.location = location;
        result.infoFile = infoPath;
        result.origin = origin;
        auto identity = identityOf(location);
        result.identity = identity ? *identity
                                   : FileIdentity{static_cast<std::uint64_t>(item.st_dev),
                                                  static_cast<std::uint64_t>(item.st_ino), 0};
        return result;
    }
    error = TrashErrc::noFreeName;
    return std::nullopt;
}

std::optional<std::string> Trash::infoFileFor(const std::string& location) {
    if (location.empty() || location[0] != '/') return std::nullopt;
    std::string files = parentOf(location);
    if (nameOf(files) != "files") return std::nullopt;
    std::string trash = parentOf(files);
    std::string trashName = nameOf(trash);
    bool looksLikeTrash = trashName == "Trash" || trashName.rfind(".Trash-", 0) == 0 ||
                          nameOf(parentOf(trash)) == ".Trash";
    if (!looksLikeTrash) return std::nullopt;
    return trash + "/info/" + nameOf(location) + std::string(infoSuffix);
}

std::optional<std::string> Trash::originOf(const std::string& location) {
    auto infoPath = infoFileFor(location);
    if (!infoPath) return std::nullopt;
    auto text = readSmallRegularFile(*infoPath);
    if (!text) return std::nullopt;

    bool inGroup = false;
    std::size_t start = 0;
    while (start <= text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[Trash Info]";
        } else if (inGroup && line.rfind("Path=", 0) == 0) {
            auto decoded = decodePath(line.substr(5));
            if (!decoded || decoded->empty()) return std::nullopt;
            if ((*decoded)[0] == '/') return decoded;
            auto top = topFolderOfTrash(parentOf(parentOf(location)));
            if (!top) return std::nullopt;
            return joined(*top, *decoded);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    identity.inode = st.stx_ino;
    if (st.stx_mask & STATX_BTIME)
        identity.birth = static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    return identity;
}

bool Trash::stillHolds(const std::string& location, const FileIdentity& identity, const std::string& origin) {
    auto current = identityOf(location);
    if (!current || !current->sameItem(identity)) return false;
    if (origin.empty() || !infoFileFor(location)) return true;
    return originOf(location) == origin;
}

void Trash::forget(const std::string& location, const std::string& origin) {
    auto infoPath = infoFileFor(location);
    if (!infoPath || origin.empty()) return;
    if (originOf(location) == origin) ::unlink(infoPath->c_str());
}

}  // namespace brightnook::platform
