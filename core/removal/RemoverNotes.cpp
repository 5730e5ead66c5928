// Notes of trash entries that may be half made or half gone, and what settles
// them once the process that kept them is gone.
#include "core/platform/Descriptor.h"
#include "core/platform/Trash.h"
#include "core/removal/RemoverSupport.h"
#include "core/removal/RootScript.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace brightnook::removal_detail {
namespace {

constexpr std::string_view infoSuffix = ".trashinfo";

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A note's text: kind, trash and origin, each ended by a NUL (paths may hold
// line feeds).
std::string noteText(TrashNote::Kind kind, const std::string& trash, const std::string& origin) {
    std::string text = kind == TrashNote::Kind::carrier ? "carrier" : "item";
    text.push_back('\0');
    text += trash;
    text.push_back('\0');
    text += origin;
    text.push_back('\0');
    return text;
}

struct ReadNote {
    TrashNote::Kind kind = TrashNote::Kind::item;
    std::string trash, origin;
};

std::optional<ReadNote> readNote(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > 64 * 1024) return std::nullopt;
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    if (fields.size() != 3 || (fields[0] != "item" && fields[0] != "carrier") || fields[1].empty() ||
        fields[1][0] != '/' || fields[2].empty())
        return std::nullopt;
    return ReadNote{fields[0] == "carrier" ? TrashNote::Kind::carrier : TrashNote::Kind::item, fields[1], fields[2]};
}

// A carrier that root took and has not handed back: we may not look inside,
// or root's note of it is there.
bool heldByRoot(const std::string& carrier) {
    DIR* handle = ::opendir(carrier.c_str());
    if (!handle) return errno == EACCES;
    bool held = false;
    while (dirent* entry = ::readdir(handle))
        held = held || std::string_view(entry->d_name).starts_with(".held-by-brightnook=");
    ::closedir(handle);
    return held;
}

// Whether `stem` is a name the Trash gives an entry from `origin`: its own
// name, or NAME.2, NAME.3 ... (Trash::candidateName).
bool isNameFor(const std::string& stem, const std::string& origin) {
    const std::string name = lastComponent(origin);
    if (stem == platform::Trash::candidateName(name, 1)) return true;
    const auto dot = stem.rfind('.');
    if (dot == std::string::npos || stem.size() - dot < 2 || stem.size() - dot > 6) return false;
    int attempt = 0;
    for (char c : std::string_view(stem).substr(dot + 1)) {
        if (c < '0' || c > '9') return false;
        attempt = attempt * 10 + (c - '0');
    }
    return attempt >= 2 && stem == platform::Trash::candidateName(name, attempt);
}

// An info file that a kill left empty between its making and its writing:
// a regular file of no bytes.
bool isEmptyFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// The note file at `path`, opened to read and lock, with its status; none
// when it is not a regular file (or cannot be opened).
platform::Descriptor openNote(const std::string& path, struct stat& st) {
    platform::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return platform::Descriptor();
    return fd;
}

// The origins that notes in `folder` name which living processes hold, but
// for the note `self` (held by the caller).
std::set<std::string> originsHeld(const std::string& folder, const struct stat* self) {
    std::set<std::string> origins;
    for (const auto& name : namesIn(folder)) {
        // One still being written has had nothing done on its word yet.
        if (name.ends_with(".new")) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        const platform::Descriptor fd = openNote(path, st);
        if (!fd) continue;
        if (self && st.st_dev == self->st_dev && st.st_ino == self->st_ino) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) continue;
        if (auto note = readNote(fd.get())) origins.insert(note->origin);
    }
    return origins;
}

// Whether the note opened as `fd` is still the file at `path`: not settled
// and removed by another process since it was opened.
bool stillThere(int fd, const std::string& path, struct stat& st) {
    struct stat now {};
    return ::fstat(fd, &st) == 0 && st.st_nlink > 0 && ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino;
}

// Settles one note, the note at `self` in `folder`, which the caller holds
// locked and found still there: every info file of its trash that names its
// origin and whose entry is gone goes, and so does one left empty under a
// name the Trash gives an entry from its origin whose entry never came; for a
// carrier, an empty entry goes first. All of it with the trash's info folder
// locked alone: our processes make and write their info files under its
// shared lock, so none found here is being written by a living one, and a
// living process that has the origin under way is asked right then. False
// when something must wait (a read-only volume, another process at work
// there) and the note must stay.
bool settle(const ReadNote& note, const std::string& folder, const struct stat& self) {
    const std::string info = note.trash + "/info";
    const std::string files = note.trash + "/files";
    const platform::Descriptor infoFolder(::open(info.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!infoFolder) return true; // no info file to settle there
    if (::flock(infoFolder.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // What a living process has under way is its own, also where this note
    // of an ended one names the same origin.
    if (originsHeld(folder, &self).count(note.origin)) return false;
    bool settled = true;
    for (const auto& name : namesIn(info)) {
        if (name.size() <= infoSuffix.size() || !name.ends_with(infoSuffix)) continue;
        const std::string entry = files + "/" + name.substr(0, name.size() - infoSuffix.size());
        struct stat st {};
        const bool present = ::lstat(entry.c_str(), &st) == 0;
        if (present && !(note.kind == TrashNote::Kind::carrier && S_ISDIR(st.st_mode))) continue;
        if (!present && errno != ENOENT) continue;
        const std::string stem = name.substr(0, name.size() - infoSuffix.size());
        const bool emptyOfOurs = !present && isNameFor(stem, note.origin) && isEmptyFile(info + "/" + name);
        if (!emptyOfOurs && platform::Trash::originOf(entry) != note.origin) continue;
        // (An empty carrier that a script made for us and was stopped before it
        // handed it over is root's; the user may still take it away.)
        if (present && ::rmdir(entry.c_str()) != 0) {
            // Not empty: the item arrived, and the entry stays with its info file.
            // A carrier root still holds is looked at again once it is back.
            if (errno == EROFS || heldByRoot(entry)) settled = false;
            continue;
        }
        if (::unlinkat(infoFolder.get(), name.c_str(), 0) != 0 && errno == EROFS) settled = false;
    }
    return settled;
}

} // namespace

bool onReadOnlyVolume(const std::string& given) {
    std::string path = given;
    struct statvfs st {};
    while (!path.empty()) {
        if (::statvfs(path.c_str(), &st) == 0) return (st.f_flag & ST_RDONLY) != 0;
        if (errno != ENOENT && errno != ENOTDIR) return false;
        if (path == "/") return false;
        path = deletingLastComponent(path);
    }
    return false;
}

std::string reasonFor(std::error_code code) {
    if (code == std::errc::read_only_file_system) return readOnlyReason;
    return code.message();
}

std::string trashReason(std::error_code code, const std::string& path) {
    if (code == platform::TrashErrc::noTrash && onReadOnlyVolume(path)) return readOnlyReason;
    return reasonFor(code);
}

TrashNote::TrashNote(const std::string& folder, Kind kind, const std::string& trash, const std::string& origin) {
    if (trash.empty() || origin.empty()) return;
    // Written and locked under a name that ends in ".new", and only then given
    // its own name: a settling process (another of ours) never reads a note
    // half written. Again when something took the folder or the name away
    // meanwhile (the end of another process's action removes the folder once
    // it is empty, which may come again and again while processes start):
    // the folder is made anew each time; once more for any other failure.
    int otherFailures = 0;
    for (int attempt = 0; attempt < 64 && otherFailures < 2 && fd_ < 0; ++attempt) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        const std::string path = appendingPath(folder, RootScript::freshUUID());
        const std::string fresh = path + ".new";
        int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != ENOENT) ++otherFailures;
            continue;
        }
        // Held by a descriptor that only reads: a file open for writing would
        // keep its volume from turning read-only.
        int held = -1;
        const bool ready = ::flock(fd, LOCK_SH) == 0 && writeAll(fd, noteText(kind, trash, origin)) &&
            (held = ::open(fresh.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) >= 0 && ::flock(held, LOCK_SH) == 0 &&
            ::rename(fresh.c_str(), path.c_str()) == 0;
        const int failure = ready ? 0 : errno;
        ::close(fd);
        if (!ready) {
            if (held >= 0) ::close(held);
            ::unlink(fresh.c_str());
            if (failure != ENOENT) ++otherFailures;
            continue;
        }
        fd_ = held;
        path_ = path;
    }
}

TrashNote::TrashNote(TrashNote&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

TrashNote& TrashNote::operator=(TrashNote&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

TrashNote::~TrashNote() {
    if (fd_ >= 0) ::close(fd_);
}

void TrashNote::done() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

void tidyTrashNotes(const std::string& folder) {
    if (::rmdir(folder.c_str()) == 0) ::rmdir(deletingLastComponent(folder).c_str());
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* handle = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(handle)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(handle);
    }
    return names;
}

std::string trashNotesFolder(const SystemPaths& paths) {
    return appendingPath(paths.supportDirectory(), "Trash notes");
}

std::set<std::string> originsUnderWay(const std::string& folder) { return originsHeld(folder, nullptr); }

std::set<std::string> trashesOfEndedNotes(const std::string& folder) {
    std::set<std::string> trashes;
    for (const auto& name : namesIn(folder)) {
        if (name.ends_with(".new")) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        const platform::Descriptor fd = openNote(path, st);
        if (!fd) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (auto note = readNote(fd.get())) trashes.insert(note->trash);
    }
    return trashes;
}

bool scriptAtWork(const std::string& folder) {
    const platform::Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

void settleTrashNotes(const std::string& folder) {
    // A first look, which spares the rest for notes whose origin a living
    // process has under way; each note is asked again as it is settled.
    const std::set<std::string> underWay = originsUnderWay(folder);
    // A script at work holds carriers, maybe for an app that is gone: they
    // are settled once it is over. (One that starts later belongs to an app
    // that lives and holds its notes.)
    const bool atWork = scriptAtWork(folder);
    for (const auto& name : namesIn(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        const platform::Descriptor fd = openNote(path, st);
        if (!fd) continue;
        // A note its process still holds is that process's to settle.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Another process may have settled and removed it since the names were
        // read: only the very note opened, still there, is acted on.
        if (!stillThere(fd.get(), path, st)) continue;
        // One never finished: nothing was done on its word.
        if (name.ends_with(".new")) {
            ::unlink(path.c_str());
            continue;
        }
        auto note = readNote(fd.get());
        if (note && underWay.count(note->origin)) continue;
        if (note && atWork && note->kind == TrashNote::Kind::carrier) continue;
        if (!note || settle(*note, folder, st)) ::unlink(path.c_str());
    }
}

} // namespace brightnook::removal_detail
