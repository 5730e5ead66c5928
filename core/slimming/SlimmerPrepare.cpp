// Preparing: a complete copy of the bundle in a work folder on the app's
// volume, its universal files thinned, its signature checked.
#include "core/slimming/Slimmer.h"

#include "core/foundation/MachO.h"
#include "core/platform/Descriptor.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FileReads.h"
#include "core/removal/RootScript.h"
#include "core/slimming/SignatureCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

namespace brightnook {

namespace {

std::error_code lastError() { return {errno > 0 ? errno : EIO, std::generic_category()}; }

// The device of the path, or of the nearest folder above it that exists.
std::optional<dev_t> deviceOfNearest(std::string path) {
    for (;;) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0) return status.st_dev;
        if (path == "/" || path == ".") return std::nullopt;
        path = deletingLastComponent(path);
    }
}

std::optional<dev_t> deviceOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_dev;
}

// Puts a folder's permission bits back when it goes away, if they were changed.
class FolderWritable final {
public:
    FolderWritable(int folder, mode_t mode) : folder_(folder), mode_(mode) {
        if (!(mode_ & S_IWUSR)) changed_ = ::fchmod(folder_, mode_ | S_IWUSR) == 0;
    }
    ~FolderWritable() {
        if (changed_) ::fchmod(folder_, mode_);
    }
    FolderWritable(const FolderWritable&) = delete;
    FolderWritable& operator=(const FolderWritable&) = delete;

private:
    int folder_;
    mode_t mode_;
    bool changed_ = false;
};

SlimError changedWhileSlimming(const std::string& relative) {
    return SlimError::failure("The app changed while it was being slimmed (" + relative + ")",
                              std::error_code(ESTALE, std::generic_category()));
}

bool isChangeOfFolders(int error) { return error == ELOOP || error == ENOTDIR || error == ENOENT; }

// The folder that holds `relative` below `root`, reached through real folders only.
platform::Descriptor folderOf(int root, const std::string& relative) {
    const std::string parent = deletingLastComponent(relative);
    if (parent == relative || parent.empty() || parent == ".")
        return platform::Descriptor(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    return platform::Descriptor(platform::openBelow(root, parent, O_RDONLY | O_DIRECTORY));
}

// Gives the thinned file at `first` every other name in `names` (hard links).
std::error_code linkNames(int root, const std::string& first, const std::vector<std::string>& names) {
    const platform::Descriptor from = folderOf(root, first);
    if (from.get() < 0) return lastError();
    for (const std::string& name : names) {
        if (name == first) continue;
        const platform::Descriptor to = folderOf(root, name);
        if (to.get() < 0) return lastError();
        const FolderWritable writable(to.get(), [&] {
            struct stat status {};
            ::fstat(to.get(), &status);
            return mode_t(status.st_mode & 07777);
        }());
        if (::linkat(from.get(), lastComponent(first).c_str(), to.get(), lastComponent(name).c_str(), 0) != 0)
            return lastError();
    }
    return {};
}

} // namespace

Slimmer::Slimmer(SystemPaths paths, std::shared_ptr<const PrivilegedRunner> privileged, SlimmerEnvironment environment)
    : paths_(std::move(paths)), privileged_(std::move(privileged)), environment_(std::move(environment)) {}

bool Slimmer::userCanWrite(const std::string& path) const {
    if (environment_.canWrite) return environment_.canWrite(path);
    return ::access(path.c_str(), W_OK) == 0;
}

bool Slimmer::canSwap(const std::string& appPath) const {
    const std::string app = cleanPath(appPath);
    struct stat status {};
    if (::lstat(app.c_str(), &status) != 0) return false;
    if (status.st_uid != environment_.user.value_or(::getuid())) return false;
    return userCanWrite(app) && userCanWrite(deletingLastComponent(app));
}

SlimResult<std::string> Slimmer::makeWorkFolder(const std::string& appPath) const {
    const std::string appFolder = deletingLastComponent(cleanPath(appPath));
    const auto device = deviceOf(appFolder);
    if (!device) return SlimError::failure("Cannot read the folder that holds the app", lastError());

    // The support folder, made when needed, when it lies on the app's volume.
    const std::string support = paths_.supportDirectory();
    if (deviceOfNearest(support) == device) {
        std::error_code error;
        std::filesystem::create_directories(support, error);
        for (int attempt = 0; !error && attempt < 4 && deviceOf(support) == device; ++attempt) {
            const std::string folder = appendingPath(support, "Work-" + RootScript::freshUUID());
            if (::mkdir(folder.c_str(), 0700) == 0) return folder;
            if (errno != EEXIST) break;
        }
    }
    // The shared temporary folder, then a hidden folder beside the app.
    for (const std::string& place : {environment_.temporaryFolder, appFolder}) {
        if (place.empty() || deviceOf(place) != device) continue;
        std::string pattern = appendingPath(place, place == appFolder ? ".Brightnook.XXXXXX" : "Brightnook.XXXXXX");
        if (::mkdtemp(pattern.data())) return pattern;
    }
    return SlimError::failure(
        "There is no place on the app's volume for the work folder, "
        "and the app cannot be replaced from another volume",
        std::error_code(EXDEV, std::generic_category()));
}

void Slimmer::discard(const Prepared& prepared) const {
    platform::removeTreeOnOneVolume(prepared.workspace);
    history().update([&](std::vector<SlimRecord>& entries) {
        std::erase_if(entries, [&](const SlimRecord& entry) {
            return entry.pending && entry.pending->workspace == prepared.workspace;
        });
    });
}

SlimResult<std::int64_t> Slimmer::thin(int originalRoot, int copyRoot, const std::string& relative,
                                       bool compress) const {
    const std::string name = lastComponent(relative);
    // Both sides are reached from their roots through real folders only: a
    // folder swapped for a link since the plan is refused, never followed.
    const platform::Descriptor source(platform::openBelow(originalRoot, relative, O_RDONLY | O_NONBLOCK));
    if (source.get() < 0) {
        if (isChangeOfFolders(errno)) return changedWhileSlimming(relative);
        return SlimError::failure("Cannot read " + name, lastError());
    }
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) return changedWhileSlimming(relative);
    const auto fat = MachO::fatFile(source.get());

    const platform::Descriptor folder = folderOf(copyRoot, relative);
    if (folder.get() < 0) {
        if (isChangeOfFolders(errno)) return changedWhileSlimming(relative);
        return SlimError::failure("Cannot read the folder of " + name, lastError());
    }
    struct stat folderStatus {};
    if (::fstat(folder.get(), &folderStatus) != 0)
        return SlimError::failure("Cannot read the folder of " + name, lastError());
    const FolderWritable writable(folder.get(), folderStatus.st_mode & 07777);

    const std::string temporary = name + ".brightnook";
    const platform::Descriptor target(
        ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0) return SlimError::failure("Cannot write " + name, lastError());
    const auto finish = [&]() -> std::error_code {
        platform::copyExtendedAttributes(source.get(), target.get());
        if (::fchmod(target.get(), status.st_mode & 07777) != 0) return lastError();
        if (compress) platform::requestCompression(target.get());
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        if (::futimens(target.get(), times) != 0) return lastError();
        if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) return lastError();
        return {};
    };
    const auto failed = [&](const std::string& what, std::error_code error) -> SlimResult<std::int64_t> {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return SlimError::failure(what + name, error);
    };

    if (!fat || !fat->canDropIntel()) {
        // Nothing to drop any more: the copy gets the file as it is.
        std::error_code error = platform::copyFileContent(source.get(), target.get());
        if (!error) error = finish();
        if (error) return failed("Cannot copy ", error);
        return std::int64_t(0);
    }

    const std::int64_t before = std::int64_t(status.st_blocks) * 512;
    if (auto error = MachO::writeArmOnly(*fat, source.get(), target.get()))
        return failed("Cannot write the Apple silicon code of ", error);
    if (auto error = finish()) return failed("Cannot replace ", error);
    struct stat after {};
    if (::fstat(target.get(), &after) != 0) return SlimError::failure("Cannot read " + name, lastError());
    return before - std::int64_t(after.st_blocks) * 512;
}

SlimResult<bool> Slimmer::verifySignature(const std::string& copy, const std::string& original) const {
    SignatureCheck::Options strict{true, true};
    SignatureCheck::Options lenient{false, true};
    const auto copyStrict = SignatureCheck::verify(copy, strict);
    if (!copyStrict) return true;
    if (!SignatureCheck::verify(original, strict)) return SlimError::of(SlimError::Kind::signature, *copyStrict);
    if (SignatureCheck::verify(original, lenient)) return SlimError::of(SlimError::Kind::alreadyBroken);
    if (const auto copyLenient = SignatureCheck::verify(copy, lenient))
        return SlimError::of(SlimError::Kind::signature, *copyLenient);
    return true;
}

SlimResult<Slimmer::Prepared> Slimmer::prepare(const SlimPlan& plan, const StageHandler& onStage) const {
    if (plan.blocker) return SlimError::blockedBy(*plan.blocker);
    if (plan.files.empty()) return SlimError::of(SlimError::Kind::noGain);
    const std::string app = cleanPath(plan.app.url);
    const std::string bundleName = lastComponent(app);

    // The carrier's name fits the file system however long the app's name is.
    const auto carrierIn = [&](const std::string& work) {
        return appendingPath(work, fittingName(plan.app.name, " (original with Intel code)", work));
    };
    // The work folder is named in the history as it is made, so that a start
    // after a kill removes it.
    SlimRecord intent;
    intent.appName = plan.app.name;
    intent.appURL = app;
    auto work = beginWork(
        app,
        [&](std::vector<SlimRecord>& entries, const std::string& workspace, const std::optional<SlimIdentity>& made) {
            intent.backup = appendingPath(carrierIn(workspace), bundleName);
            intent.pending = SlimIntent{SlimIntent::Step::preparing, workspace, {}, {}, {}, {}};
            intent.pending->workFolder = made;
            entries.push_back(intent);
        });
    if (!work) return work.error();
    Prepared prepared;
    prepared.plan = plan;
    prepared.workspace = *work;
    prepared.clone = appendingPath(*work, bundleName);
    prepared.carrier = carrierIn(*work);
    prepared.backup = appendingPath(prepared.carrier, bundleName);
    const auto fail = [&](SlimError error) -> SlimResult<Prepared> {
        discard(prepared);
        return error;
    };

    // The files about to be thinned are written once, from the original,
    // instead of being copied first and rewritten after; each is reached
    // through real folders only, and every name of one (hard links) stays a
    // name of its one thinned copy.
    const platform::Descriptor originalRoot(::open(app.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (originalRoot.get() < 0) return fail(SlimError::failure("Cannot read " + bundleName, lastError()));
    std::set<std::uint64_t> thinnedFiles;
    for (const SlimFile& file : plan.files) {
        const platform::Descriptor fd(platform::openBelow(originalRoot.get(), file.relativePath, O_PATH));
        struct stat status {};
        if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
            return fail(changedWhileSlimming(file.relativePath));
        thinnedFiles.insert(std::uint64_t(status.st_ino));
    }
    std::string failedPath;
    std::vector<platform::LeftOutFile> leftOut;
    if (auto error = platform::copyTree(
            app, prepared.clone, [&](const std::string&, std::uint64_t inode) { return thinnedFiles.count(inode) > 0; },
            &failedPath, &leftOut))
        return fail(SlimError::failure("Cannot copy " + (failedPath.empty() ? bundleName : failedPath), error));
    reach("copied");
    std::map<std::uint64_t, std::vector<std::string>> names; // of each file left out, in listing order
    for (const auto& file : leftOut) names[file.inode].push_back(file.relative);
    std::map<std::string, std::uint64_t> inodeOf;
    for (const auto& file : leftOut) inodeOf[file.relative] = file.inode;

    const platform::Descriptor copyRoot(
        ::open(prepared.clone.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (copyRoot.get() < 0) return fail(SlimError::failure("Cannot read the copy", lastError()));
    const std::size_t count = plan.files.size();
    std::int64_t thinnedBytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (onStage) onStage({Stage::Kind::thinning, double(i) / double(count)});
        const SlimFile& file = plan.files[i];
        const auto inode = inodeOf.find(file.relativePath);
        if (inode == inodeOf.end()) return fail(changedWhileSlimming(file.relativePath));
        auto& group = names[inode->second];
        if (group.empty()) continue; // another name of a file already thinned
        auto freed = thin(originalRoot.get(), copyRoot.get(), file.relativePath, file.isCompressed);
        if (!freed) return fail(freed.error());
        thinnedBytes += *freed;
        if (auto error = linkNames(copyRoot.get(), file.relativePath, group))
            return fail(SlimError::failure("Cannot link " + lastComponent(file.relativePath), error));
        group.clear();
    }
    // Names left out that no planned file reached cannot be: the copy would
    // lack them.
    for (const auto& [inode, group] : names)
        if (!group.empty()) return fail(changedWhileSlimming(group.front()));
    if (thinnedBytes < 1) return fail(SlimError::of(SlimError::Kind::noGain));
    // What the volume gains: the original's blocks less the copy's, each file once.
    prepared.saved = platform::allocatedBytesOfTree(app) - platform::allocatedBytesOfTree(prepared.clone);
    if (prepared.saved < 1) return fail(SlimError::of(SlimError::Kind::noGain));

    if (onStage) onStage({Stage::Kind::verifying, 1});
    if (auto verified = verifySignature(prepared.clone, app); !verified) return fail(verified.error());

    if (::mkdir(prepared.carrier.c_str(), 0700) != 0)
        return fail(SlimError::failure("Cannot make the folder for the original", lastError()));
    prepared.needsPassword = !canSwap(app);
    return prepared;
}

} // namespace brightnook
