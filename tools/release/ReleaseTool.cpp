// Publishes a Brightnook release.
//
//   brightnook-release keygen <private key file>
//       Makes a new key pair: writes the private key (Base64, mode 0600, never
//       over an existing file) and prints the public key, the value of the
//       build setting BRIGHTNOOK_UPDATE_KEY.
//   brightnook-release public-key <private key file>
//       Prints the public key of a private key.
//   brightnook-release publish <private key file> <install prefix> <output folder>
//                      [--notes <text>] [--minimum-system <version>]
//       Packs <install prefix>/Brightnook.app into Brightnook-<build>.zip and
//       writes the signed latest.json beside it. Version and build come from
//       the app's Info.plist; the minimum system defaults to this machine's C
//       library version, which a native build needs. Refuses an app whose
//       program does not run on this machine, and texts that are not UTF-8;
//       exits 0 only once the written manifest verifies with the key.
#include "core/foundation/SystemPaths.h"
#include "core/platform/FileReads.h"
#include "core/platform/PropertyList.h"
#include "core/platform/SystemInfo.h"
#include "core/update/Base64.h"
#include "core/update/ReleaseStaging.h"
#include "core/update/UpdateSignature.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace brightnook;

// Prints the message under the tool's name and returns 1, so callers can simply return its result.
int fail(const std::string& message) {
    std::fprintf(stderr, "brightnook-release: %s\n", message.c_str());
    return 1;
}

std::optional<std::string> readPrivateKey(const std::string& path) {
    const auto text = platform::readRegularFile(path, 4096);
    if (!text) return std::nullopt;
    std::string trimmed = *text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
    auto key = decodeBase64(trimmed);
    // Only a key of exactly 32 bytes is accepted; text that does not decode, or decodes to any
    // other length, counts as no key.
    if (!key || key->size() != 32) return std::nullopt;
    return key;
}

bool writeNewFile(const std::string& path, const std::string& content, mode_t mode) {
    // O_EXCL makes the call fail when anything already exists at the path, and O_NOFOLLOW refuses
    // a symbolic link there; the mode applies only to the file created, minus the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // The content is written in one call, so a short write counts as failure; the descriptor is
    // closed either way, and both must succeed.
    const bool wrote = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && wrote;
}

// Replaces a file in the output folder by writing a sibling and renaming it.
bool writeOutput(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".partial";
    ::unlink(temporary.c_str());
    return writeNewFile(temporary, content, 0644) && ::rename(temporary.c_str(), path.c_str()) == 0;
}

// Adds `path` (shown in the archive as `name`) and, for a folder, everything
// below it in name order, so the same folder always gives the same archive.
bool addToArchive(archive* writer, const std::string& path, const std::string& name, std::string& error) {
    struct stat status {};
    // lstat, not stat, so a symbolic link is stored as a link rather than as the file it points
    // to.
    if (::lstat(path.c_str(), &status) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, S_ISDIR(status.st_mode) ? (name + "/").c_str() : name.c_str());
    // Only the owner's bits and the read and execute bits of others are kept: 0664 becomes 0644,
    // and 04755 becomes 0755.
    archive_entry_set_perm(entry, status.st_mode & 0755);
    archive_entry_set_mtime(entry, status.st_mtime, 0);
    std::string content;
    if (S_ISDIR(status.st_mode)) {
        archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (S_ISLNK(status.st_mode)) {
        std::string target(4096, '\0');
        // readlink writes no terminator and reports the length; a failed read leaves an empty
        // target.
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        target.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, target.c_str());
    } else if (S_ISREG(status.st_mode)) {
        // The whole file is held in memory, up to 2^31 bytes (2 GiB); a larger or unreadable file
        // stops the archive with an error.
        const auto bytes = platform::readRegularFile(path, std::size_t(1) << 31);
        if (!bytes) {
            archive_entry_free(entry);
            error = path + ": cannot be read";
            return false;
        }
        content = *bytes;
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    } else {
        archive_entry_free(entry);
        error = path + ": not a file, folder or link";
        return false;
    }
    // Folders, links and empty files get a header only; data is written just for nonempty content.
    const bool written = archive_write_header(writer, entry) == ARCHIVE_OK &&
        (content.empty() ||
         archive_write_data(writer, content.data(), content.size()) == static_cast<la_ssize_t>(content.size()));
    archive_entry_free(entry);
    if (!written) {
        // archive_error_string may return null, hence the fallback text.
        error = archive_error_string(writer) ? archive_error_string(writer) : "cannot write the archive";
        return false;
    }
    if (!S_ISDIR(status.st_mode)) return true;

    std::vector<std::string> names;
    if (DIR* folder = ::opendir(path.c_str())) {
        while (const dirent* item = ::readdir(folder))
            if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                names.emplace_back(item->d_name);
        ::closedir(folder);
    }
    // Children are sorted bytewise, so their order does not depend on the order in which readdir
    // returns them.
    std::sort(names.begin(), names.end());
    for (const std::string& child : names)
        if (!addToArchive(writer, appendingPath(path, child), name + "/" + child, error)) return false;
    return true;
}

// The zip is built under a .partial name and renamed only when everything succeeded; on any
// failure the partial file is removed, so a file at the final name is always a finished archive.
bool writeArchive(const std::string& app, const std::string& zip, std::string& error) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    const std::string temporary = zip + ".partial";
    ::unlink(temporary.c_str());
    bool ok = archive_write_open_filename(writer, temporary.c_str()) == ARCHIVE_OK;
    if (!ok) error = temporary + ": cannot be written";
    ok = ok && addToArchive(writer, app, "Brightnook.app", error);
    // The close comes first in the condition so that it runs even after a failed write; it also
    // flushes the archive, and a failure there fails the whole.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    if (ok && ::rename(temporary.c_str(), zip.c_str()) != 0) {
        error = zip + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

int keygen(const std::string& path) {
    const std::string key = UpdateSignature::newPrivateKey();
    // A key of any other length than 32 bytes is treated as a failure to make one.
    if (key.size() != 32) return fail("cannot make a key");
    // The file is created with mode 0600 and never over an existing one; errno still holds the
    // reason from the failed open or write.
    if (!writeNewFile(path, encodeBase64(key) + "\n", 0600))
        return fail(path + ": cannot be created (it must not exist yet): " + std::strerror(errno));
    std::printf("%s\n", encodeBase64(*UpdateSignature::publicKey(key)).c_str());
    return 0;
}

int printPublicKey(const std::string& path) {
    const auto key = readPrivateKey(path);
    if (!key) return fail(path + ": not a private key");
    std::printf("%s\n", encodeBase64(*UpdateSignature::publicKey(*key)).c_str());
    return 0;
}

int publish(const std::string& keyPath, const std::string& prefix, const std::string& output,
            std::optional<std::string> notes, std::string minimumSystem) {
    const auto privateKey = readPrivateKey(keyPath);
    if (!privateKey) return fail(keyPath + ": not a private key");
    const std::string app = appendingPath(prefix, "Brightnook.app");
    const auto info = platform::readPropertyList(appendingPath(app, "Info.plist"));
    if (!info) return fail(app + "/Info.plist: cannot be read");
    const auto identifier = info->string("CFBundleIdentifier");
    const auto version = info->string("CFBundleShortVersionString");
    const auto buildText = info->string("CFBundleVersion");
    // The identifier must equal the one the signature code uses.
    if (!identifier || *identifier != UpdateSignature::bundleID)
        return fail("the app's identifier is not " + std::string(UpdateSignature::bundleID));
    std::int64_t build = 0;
    // The build must parse in full and print back unchanged: "0042" parses as 42 but prints as
    // "42", so it is refused; "12a" stops at 'a'; an empty text gives 0, which prints as "0".
    if (!version || !buildText ||
        std::from_chars(buildText->data(), buildText->data() + buildText->size(), build).ptr !=
            buildText->data() + buildText->size() ||
        std::to_string(build) != *buildText)
        return fail("the app's Info.plist needs a version and a whole build number");
    if (!isRunnableProgram(appendingPath(app, appProgramName)))
        return fail(appendingPath(app, appProgramName) + ": not a program that runs on this machine");
    if (!isValidUtf8(*version)) return fail("the app's version is not UTF-8 text");
    if (notes && !isValidUtf8(*notes)) return fail("the notes are not UTF-8 text");
    if (!isValidUtf8(minimumSystem)) return fail("the minimum system is not UTF-8 text");

    ::mkdir(output.c_str(), 0755);
    // The zip is named by build number: build 42 gives Brightnook-42.zip.
    const std::string zip = appendingPath(output, "Brightnook-" + std::to_string(build) + ".zip");
    std::string error;
    if (!writeArchive(app, zip, error)) return fail(error);

    std::error_code readError;
    // The digest and size are taken from the archive as it lies on disk, which is what clients
    // download.
    const auto digest = UpdateSignature::sha256OfFile(zip, readError);
    struct stat status {};
    if (!digest || ::stat(zip.c_str(), &status) != 0) return fail(zip + ": cannot be read back");
    UpdateManifest manifest{*version,         build, static_cast<std::int64_t>(status.st_size), *digest, minimumSystem,
                            std::move(notes), {}};
    const auto signedManifest = UpdateSignature::sign(manifest, *privateKey);
    if (!signedManifest) return fail("cannot sign the manifest");
    const std::string latest = appendingPath(output, "latest.json");
    // latest.json is replaced only after the zip it names is complete.
    if (!writeOutput(latest, encodeManifest(*signedManifest))) return fail(latest + ": cannot be written");
    // What clients will read must be what was signed.
    const auto written = platform::readRegularFile(latest, 1 << 20);
    const auto readBack = written ? decodeManifest(*written) : std::nullopt;
    const auto key = UpdateSignature::publicKey(*privateKey);
    if (!readBack || *readBack != *signedManifest || !key || !UpdateSignature::verify(*readBack, *key))
        return fail(latest + ": the written manifest does not verify");
    // On success the two paths are printed, the zip first and then the manifest.
    std::printf("%s\n%s\n", zip.c_str(), latest.c_str());
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: brightnook-release keygen <private key file>\n"
                 "       brightnook-release public-key <private key file>\n"
                 "       brightnook-release publish <private key file> <install prefix> <output folder>\n"
                 "                          [--notes <text>] [--minimum-system <version>]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // The program's own name is dropped, so args[0] is the command.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);
    if (args.size() == 2 && args[0] == "public-key") return printPublicKey(args[1]);
    if (args.size() >= 4 && args[0] == "publish") {
        std::optional<std::string> notes;
        std::string minimumSystem = platform::requiredSystemVersion();
        // After the three paths of publish, options come in pairs; a trailing flag without a value
        // or an unknown flag prints the usage, and a repeated flag keeps its last value.
        for (std::size_t index = 4; index < args.size(); index += 2) {
            if (index + 1 >= args.size()) return usage();
            if (args[index] == "--notes")
                notes = args[index + 1];
            else if (args[index] == "--minimum-system")
                minimumSystem = args[index + 1];
            else
                return usage();
        }
        return publish(args[1], args[2], args[3], std::move(notes), minimumSystem);
    }
    return usage();
}
