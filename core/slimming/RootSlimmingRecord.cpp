/*
 * Keeps the helper's record as a text file of one space-separated line per Installed entry, read
 * whole under an exclusive flock and rewritten whole through a temporary file. open makes and
 * checks the folder, takes the lock on a separate lock file, then decodes every line with
 * decodeEntry, and a single bad line fails the whole open. Callers change the entries in memory
 * through entries(), and save encodes them all again with encodeEntry. entryFor and forget find
 * and drop an entry by the request's user, folder identity, name and staging folder.
 */
#include "core/slimming/RootSlimmingRecord.h"

#include "core/platform/FileCopies.h"
#include "core/slimming/RootSlimmingText.h"
#include "core/slimming/RootSlimmingTree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

namespace brightnook::RootSlimming::detail {

namespace {

// The digest's word for a copy an earlier build installed without one.
constexpr const char* earlierWord = "earlier";

// Gives the word decodeEntry accepts back for each step; the empty string after the switch is
// reached only by a value outside the enum.
const char* stepWord(Installed::Step step) {
    switch (step) {
        case Installed::Step::slimming:
            return "slimming";
        case Installed::Step::installed:
            return "installed";
        case Installed::Step::restoring:
            return "restoring";
    }
    return "";
}

// Writes "-" for an absent identity, which optionalIdentity reads back as an engaged optional
// holding nothing.
std::string optionalWord(const std::optional<SlimIdentity>& identity) { return identity ? word(*identity) : "-"; }

// A handle's bytes, NULs among them, as "h" and hexadecimal digits; "-" for none.
std::string handleWord(const std::string& handle) {
    // The empty handle becomes "-", and handleFrom reads "-" back as empty. For example, the bytes
    // 0x00 0x1f become "h001f".
    if (handle.empty()) return "-";
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "h";
    for (unsigned char c : handle) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::optional<std::string> handleFrom(const std::string& word) {
    if (word.empty() || word == "-") return std::string();
    // A valid word is "h" plus two digits per byte, so its length is odd: "h001f" has 5 characters
    // and passes, "h0" has 2 and fails. The limit is 256 bytes, 513 characters.
    if (word[0] != 'h' || word.size() % 2 == 0 || word.size() > 2 * 256 + 1) return std::nullopt;
    std::string out;
    // Reads digit pairs from index 1, past the "h"; the odd length checked above leaves no half
    // pair.
    for (std::size_t i = 1; i + 1 < word.size(); i += 2) {
        const std::string pair = word.substr(i, 2);
        if (pair.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
        out.push_back(char(std::stoi(pair, nullptr, 16)));
    }
    return out;
}

// decodeEntry splits on whitespace and reads the fields in this same order, so each field must
// come out as one word. The digest slot holds copyDigest, else "earlier" for an entry installed
// without one, else "-".
std::string encodeEntry(const Installed& entry) {
    return std::string("entry ") + stepWord(entry.step) + " " + std::to_string(entry.user) + " " + hex(entry.folder) +
        " " + word(entry.folderIdentity) + " " + hex(entry.name) + " " + optionalWord(entry.copy) + " " +
        word(entry.original) + " " + std::to_string(entry.originalUser) + ":" + std::to_string(entry.originalGroup) +
        " " + word(entry.carrier) + " " + hex(entry.staging) + " " + optionalWord(entry.stagingIdentity) + " " +
        hex(entry.carrierPath) + " " + hex(entry.copyPlace) + " " + optionalWord(entry.copyPlaceIdentity) + " " +
        (!entry.copyDigest.empty()          ? entry.copyDigest
             : entry.installedWithoutDigest ? std::string(earlierWord)
                                            : std::string("-")) +
        " " + handleWord(entry.stagingHandle) + " " + handleWord(entry.folderHandle) + "\n";
}

// Digits only, so stoul never sees the leading spaces or sign it would otherwise accept; ten
// digits at most.
std::optional<unsigned long> number(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoul(text);
}

// An identity or "-"; nothing inside when it is neither.
std::optional<std::optional<SlimIdentity>> optionalIdentity(const std::string& text) {
    // The outer optional being empty means the word is malformed; "-" gives an engaged outer
    // optional with no identity inside.
    if (text == "-") return std::optional<SlimIdentity>();
    const auto identity = identityFrom(text);
    if (!identity) return std::nullopt;
    return std::optional<SlimIdentity>(*identity);
}

// Entries of the earlier build end after the helper's folder; the later
// fields are optional words after it.
std::optional<Installed> decodeEntry(const std::string& line) {
    std::istringstream words(line);
    std::string key, step, user, folder, folderIdentity, name, copy, original, owner, carrier, staging;
    std::string stagingIdentity, carrierPath, copyPlace, copyPlaceIdentity, digest, handle, folderHandle, extra;
    // Words missing at the end leave their strings empty, which is how shorter entries of earlier
    // builds are told apart.
    words >> key >> step >> user >> folder >> folderIdentity >> name >> copy >> original >> owner >> carrier >>
        staging >> stagingIdentity >> carrierPath >> copyPlace >> copyPlaceIdentity >> digest >> handle >>
        folderHandle >> extra;
    Installed entry;
    // A nineteenth word means the line is not an entry of any known form.
    if (key != "entry" || !extra.empty()) return std::nullopt;
    if (step == "slimming")
        entry.step = Installed::Step::slimming;
    else if (step == "installed")
        entry.step = Installed::Step::installed;
    else if (step == "restoring")
        entry.step = Installed::Step::restoring;
    else
        return std::nullopt;
    const auto asker = number(user);
    const auto folderText = unhex(folder), nameText = unhex(name), stagingText = unhex(staging);
    const auto folderId = identityFrom(folderIdentity), originalId = identityFrom(original),
               carrierId = identityFrom(carrier);
    // The owner word is "user:group", such as "501:20"; with no colon the group stays empty and
    // the entry is rejected below.
    const auto colon = owner.find(':');
    const auto originalUser = number(owner.substr(0, colon)),
               originalGroup = colon == std::string::npos ? std::nullopt : number(owner.substr(colon + 1));
    const auto copyId = optionalIdentity(copy);
    if (!asker || !folderText || !nameText || !stagingText || !folderId || !originalId || !carrierId || !originalUser ||
        !originalGroup || !copyId)
        return std::nullopt;
    entry.user = uid_t(*asker);
    entry.folder = *folderText;
    entry.folderIdentity = *folderId;
    entry.name = *nameText;
    entry.copy = *copyId;
    entry.original = *originalId;
    entry.originalUser = uid_t(*originalUser);
    entry.originalGroup = gid_t(*originalGroup);
    entry.carrier = *carrierId;
    entry.staging = *stagingText;
    // An entry that ends after the staging word keeps its later fields at their defaults; only one
    // in the installed step counts as installed without a digest.
    if (stagingIdentity.empty()) { // written by an earlier build, which noted no digest
        entry.installedWithoutDigest = entry.step == Installed::Step::installed;
        return entry;
    }
    const auto stagingId = optionalIdentity(stagingIdentity), placeId = optionalIdentity(copyPlaceIdentity);
    const auto carrierText = unhex(carrierPath), placeText = unhex(copyPlace);
    const bool digestWord = digest == "-" || digest == earlierWord || digestForm(digest);
    // Entries of earlier builds end before the handles.
    const auto handleBytes = handleFrom(handle), folderHandleBytes = handleFrom(folderHandle);
    if (!stagingId || !placeId || !carrierText || !placeText || !digestWord || !handleBytes || !folderHandleBytes)
        return std::nullopt;
    entry.stagingHandle = *handleBytes;
    entry.folderHandle = *folderHandleBytes;
    entry.stagingIdentity = *stagingId;
    entry.carrierPath = *carrierText;
    entry.copyPlace = *placeText;
    entry.copyPlaceIdentity = *placeId;
    // "earlier" restores the flag encodeEntry wrote it for; any other word but "-" has passed
    // digestForm above.
    if (digest == earlierWord)
        entry.installedWithoutDigest = entry.step == Installed::Step::installed;
    else if (digest != "-")
        entry.copyDigest = digest;
    return entry;
}

} // namespace

std::optional<std::string> Record::open(const std::string& path, std::chrono::milliseconds wait) {
    // Only an absolute path is taken, since the folder is opened and made by that path alone.
    if (path.empty() || path[0] != '/') return std::string("The helper's record has no place.");
    // An existing folder is accepted here and then checked: it must be a real folder owned by the
    // effective user with no group or other write bit.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "Cannot make the helper's record folder " + path + ": " + std::strerror(errno) + ".";
    folder_.reset(platform::openFolderWithoutLinks(path));
    struct stat status {};
    if (!folder_ || ::fstat(folder_.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)))
        return "The helper's record folder " + path + " is not the helper's own.";
    // Read and search bits for others are taken away as well, leaving 0700.
    if ((status.st_mode & 077) && ::fchmod(folder_.get(), 0700) != 0)
        return "Cannot close the helper's record folder " + path + " to others.";
    lock_.reset(::openat(folder_.get(), lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock_) return "Cannot lock the helper's record: " + std::string(std::strerror(errno)) + ".";
    // Another run holds it while it carries out a request: waited for, but
    // only so long, whatever that run is held up by.
    const auto until = std::chrono::steady_clock::now() + wait;
    // Polls without blocking every 20 ms until `wait` has passed, so a wait of 1000 ms makes about
    // 50 tries; busy_ is set only when the time runs out, not on other lock errors.
    while (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return "Cannot lock the helper's record: " + std::string(std::strerror(errno)) + ".";
        if (std::chrono::steady_clock::now() >= until) {
            busy_ = true;
            return std::string("Another run of the helper held its record for longer than a request waits.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The file is opened only once the lock is held, so it is never read while another run is
    // saving. A missing file means an empty record and a successful open.
    const platform::Descriptor file(::openat(folder_.get(), fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        return "Cannot read the helper's record: " + std::string(std::strerror(errno)) + ".";
    }
    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "Cannot read the helper's record: " + std::string(std::strerror(errno)) + ".";
        text.append(buffer, std::size_t(got));
    }
    std::istringstream lines(text);
    // Blank lines are skipped; the entries decoded before a bad line stay in entries_, but open
    // reports the damage.
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        auto entry = decodeEntry(line);
        if (!entry) return std::string("The helper's record is damaged, so it does nothing.");
        entries_.push_back(std::move(*entry));
    }
    return std::nullopt;
}

// The new text is written whole and synced before the rename, and the folder is synced after it,
// so the record file holds either the old text or the new. A stale new file is removed first
// because O_EXCL refuses one that exists. Any failure returns false and leaves the old file as it
// was.
bool Record::save() {
    std::string text;
    for (const Installed& entry : entries_) text += encodeEntry(entry);
    ::unlinkat(folder_.get(), newName, 0);
    {
        const platform::Descriptor file(
            ::openat(folder_.get(), newName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) return false;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t wrote = ::write(file.get(), text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            done += std::size_t(wrote);
        }
        if (::fsync(file.get()) != 0) return false;
    }
    if (::renameat(folder_.get(), newName, folder_.get(), fileName) != 0) return false;
    return ::fsync(folder_.get()) == 0;
}

// Returns the first entry with the asking user, the request's folder identity, app name and
// staging folder; the pointer points into entries() and stays valid only until that vector
// changes.
Installed* entryFor(Record& record, const Request& request, const Asker& asker) {
    for (Installed& entry : record.entries())
        if (entry.user == asker.user && same(entry.folderIdentity, request.folderIdentity) &&
            entry.name == request.name && entry.staging == request.staging)
            return &entry;
    return nullptr;
}

// Compares by address, so only that exact entry goes and the pointer must not be used afterwards;
// the result of save is not passed on.
void forget(Record& record, const Installed* entry) {
    std::erase_if(record.entries(), [&](const Installed& candidate) { return &candidate == entry; });
    record.save();
}

std::string recordUnwritten() { return "Cannot write the helper's record."; }

} // namespace brightnook::RootSlimming::detail
