// Preparing: a complete copy of the bundle in a work folder on the app's
// volume, its universal files thinned, its signature checked.
#include "core/slimming/Slimmer.h"

#include "core/foundation/MachO.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FileReads.h"
#include "core/removal/RootScript.h"
#include "core/slimming/SignatureCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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
    FolderWritable(std::string folder, mode_t mode) : folder_(std::move(folder)), mode_(mode) {
        if (!(mode_ & S_IWUSR)) changed_ = ::chmod(folder_.c_str(), mode_ | S_IWUSR) == 0;
    }
    ~FolderWritable() {
        if (changed_) ::chmod(folder_.c_str(), mode_);
    }
    FolderWritable(const FolderWritable&) = delete;
    FolderWritable& operator=(const FolderWritable&) = delete;

private:
    std::string folder_;
    mode_t mode_;
    bool changed_ = false;
};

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
        const std::string folder = appendingPath(support, "Work-" + RootScript::freshUUID());
        if (!error && deviceOf(support) == device && ::mkdir(folder.c_str(), 0700) == 0) return folder;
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

void Slimmer::discard(const Prepared& prepared) const { platform::removeTreeOnOneVolume(prepared.workspace); }

SlimResult<std::int64_t> Slimmer::thin(const std::string& original, const std::string& copy, bool compress) const {
    const std::string name = lastComponent(original);
    struct stat status {};
    if (::lstat(original.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return SlimError::failure("The app changed while it was being slimmed (" + name + ")",
                                  std::error_code(ESTALE, std::generic_category()));
    const platform::OpenFile source(original);
    if (source.fd() < 0) return SlimError::failure("Cannot read " + name, lastError());
    const auto fat = MachO::fatFile(source.fd());

    const std::string folder = deletingLastComponent(copy);
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0)
        return SlimError::failure("Cannot read the folder of " + name, lastError());
    const FolderWritable writable(folder, folderStatus.st_mode & 07777);

    const std::string temporary = copy + ".brightnook";
    const auto finish = [&](const std::string& from) -> std::error_code {
        const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return lastError();
        platform::copyUserAttributes(source.fd(), fd);
        std::error_code error;
        if (::fchmod(fd, status.st_mode & 07777) != 0) error = lastError();
        if (!error && compress) platform::requestCompression(fd);
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        if (!error && ::futimens(fd, times) != 0) error = lastError();
        ::close(fd);
        if (!error && ::rename(from.c_str(), copy.c_str()) != 0) error = lastError();
        return error;
    };

    if (!fat || !fat->canDropIntel()) {
        // Nothing to drop any more: the copy gets the file as it is.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return SlimError::failure("Cannot copy " + name, lastError());
        std::error_code error = platform::copyFileContent(source.fd(), fd);
        ::close(fd);
        if (!error) error = finish(temporary);
        if (error) {
            ::unlink(temporary.c_str());
            return SlimError::failure("Cannot copy " + name, error);
        }
        return std::int64_t(0);
    }

    const std::int64_t before = std::int64_t(status.st_blocks) * 512;
    if (auto error = MachO::writeArmOnly(*fat, original, temporary)) {
        ::unlink(temporary.c_str());
        return SlimError::failure("Cannot write the Apple silicon code of " + name, error);
    }
    if (auto error = finish(temporary)) {
        ::unlink(temporary.c_str());
        return SlimError::failure("Cannot replace " + name, error);
    }
    struct stat after {};
    if (::lstat(copy.c_str(), &after) != 0) return SlimError::failure("Cannot read " + name, lastError());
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

    auto work = makeWorkFolder(app);
    if (!work) return work.error();
    Prepared prepared;
    prepared.plan = plan;
    prepared.workspace = *work;
    prepared.clone = appendingPath(*work, bundleName);
    prepared.carrier = appendingPath(*work, plan.app.name + " (original with Intel code)");
    prepared.backup = appendingPath(prepared.carrier, bundleName);
    const auto fail = [&](SlimError error) -> SlimResult<Prepared> {
        platform::removeTreeOnOneVolume(prepared.workspace);
        return error;
    };

    // The files about to be thinned are written once, from the original,
    // instead of being copied first and rewritten after.
    std::set<std::string> thinned;
    for (const SlimFile& file : plan.files) thinned.insert(file.relativePath);
    std::string failedPath;
    if (auto error = platform::copyTree(
            app, prepared.clone, [&](const std::string& relative) { return thinned.count(relative) > 0; }, &failedPath))
        return fail(SlimError::failure("Cannot copy " + (failedPath.empty() ? bundleName : failedPath), error));

    const std::size_t count = plan.files.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (onStage) onStage({Stage::Kind::thinning, double(i) / double(count)});
        const SlimFile& file = plan.files[i];
        auto freed = thin(appendingPath(app, file.relativePath), appendingPath(prepared.clone, file.relativePath),
                          file.isCompressed);
        if (!freed) return fail(freed.error());
        prepared.saved += *freed;
    }
    if (prepared.saved < 1) return fail(SlimError::of(SlimError::Kind::noGain));

    if (onStage) onStage({Stage::Kind::verifying, 1});
    if (auto verified = verifySignature(prepared.clone, app); !verified) return fail(verified.error());

    if (::mkdir(prepared.carrier.c_str(), 0700) != 0)
        return fail(SlimError::failure("Cannot make the folder for the original", lastError()));
    prepared.needsPassword = !canSwap(app);
    return prepared;
}

} // namespace brightnook
