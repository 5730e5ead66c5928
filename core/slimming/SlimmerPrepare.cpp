// Preparing: a complete copy of the bundle in a work folder on the app's
// volume, its universal files thinned, its signature checked.
#include "core/slimming/Slimmer.h"

#include "core/foundation/MachO.h"
#include "core/platform/Descriptor.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FileReads.h"
#include "core/platform/FixedFolders.h"
#include "core/platform/Mounts.h"
#include "core/platform/Trash.h"
#include "core/removal/RootScript.h"
#include "core/slimming/SignatureCheck.h"
#include "core/slimming/ThinnedCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>

namespace brightnook {

namespace {

std::error_code lastError() { return {errno > 0 ? errno : EIO, std::generic_category()}; }

// Where a path lies: its device, and the mount of it where the system tells
// (two mounts of one volume do not move items between them by rename).
struct Place {
    dev_t device = 0;
    std::optional<std::uint64_t> mount;
    bool operator==(const Place&) const = default;
};

std::optional<Place> placeOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return Place{status.st_dev, platform::mountIdOf(path)};
}

// Where the path lies, or the nearest folder above it that exists.
std::optional<Place> placeOfNearest(std::string path) {
    for (;;) {
        if (auto place = placeOf(path)) return place;
        if (path == "/" || path == ".") return std::nullopt;
        path = deletingLastComponent(path);
    }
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
    const auto place = placeOf(appFolder);
    if (!place) return SlimError::failure("Cannot read the folder that holds the app", lastError());

    // The support folder, made when needed, when it lies on the app's mount.
    const std::string support = paths_.supportDirectory();
    if (placeOfNearest(support) == place) {
        std::error_code error;
        std::filesystem::create_directories(support, error);
        for (int attempt = 0; !error && attempt < 4 && placeOf(support) == place; ++attempt) {
            const std::string folder = appendingPath(support, "Work-" + RootScript::freshUUID());
            if (::mkdir(folder.c_str(), 0700) == 0) return folder;
            if (errno != EEXIST) break;
        }
    }
    // The shared temporary folder, then a hidden folder beside the app.
    for (const std::string& folder : {environment_.temporaryFolder, appFolder}) {
        if (folder.empty() || placeOf(folder) != place) continue;
        std::string pattern = appendingPath(folder, folder == appFolder ? ".Brightnook.XXXXXX" : "Brightnook.XXXXXX");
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

    // Each file is reached through real folders only, from the original
    // open once; a folder swapped for a link since the plan is refused.
    const platform::Descriptor originalRoot(::open(app.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (originalRoot.get() < 0) return fail(SlimError::failure("Cannot read " + bundleName, lastError()));
    const auto identity = platform::identityIn(originalRoot.get(), ".");
    const auto folder = platform::identityOf(deletingLastComponent(app));
    if (!identity || !folder) return fail(SlimError::failure("Cannot read " + bundleName, lastError()));
    prepared.original = SlimIdentity{identity->device, identity->inode, identity->birth};
    prepared.folder = SlimIdentity{folder->device, folder->inode, folder->birth};

    prepared.needsPassword = !canSwap(app);
    if (prepared.needsPassword) {
        // The user's process only plans: the helper makes the copy itself, as
        // the administrator, and checks it strictly. An original that fails
        // that check would give a copy that fails it too.
        if (onStage) onStage({Stage::Kind::verifying, 1});
        if (const auto failure = SignatureCheck::verify(app, {true, true})) {
            if (SignatureCheck::verify(app, {false, true})) return fail(SlimError::of(SlimError::Kind::alreadyBroken));
            return fail(SlimError::of(SlimError::Kind::signature, *failure));
        }
        prepared.clone.clear();
        prepared.saved = plan.estimatedSavings();
        if (::mkdir(prepared.carrier.c_str(), 0700) != 0)
            return fail(SlimError::failure("Cannot make the folder for the original", lastError()));
        const auto carrier = platform::identityOf(prepared.carrier);
        if (!carrier) return fail(SlimError::failure("Cannot read the folder for the original", lastError()));
        prepared.carrierIdentity = SlimIdentity{carrier->device, carrier->inode, carrier->birth};
        return prepared;
    }
    const auto thinned = makeThinnedCopy(originalRoot.get(), prepared.clone, plan.files, [&](double fraction) {
        if (onStage) onStage({Stage::Kind::thinning, fraction});
    });
    if (!thinned) return fail(thinned.error());
    reach("copied");
    const std::int64_t thinnedBytes = *thinned;
    if (thinnedBytes < 1) return fail(SlimError::of(SlimError::Kind::noGain));
    // What the volume gains: the original's blocks less the copy's, each file once.
    prepared.saved = platform::allocatedBytesOfTree(app) - platform::allocatedBytesOfTree(prepared.clone);
    if (prepared.saved < 1) return fail(SlimError::of(SlimError::Kind::noGain));

    if (onStage) onStage({Stage::Kind::verifying, 1});
    if (auto verified = verifySignature(prepared.clone, app); !verified) return fail(verified.error());

    if (::mkdir(prepared.carrier.c_str(), 0700) != 0)
        return fail(SlimError::failure("Cannot make the folder for the original", lastError()));
    if (const auto carrier = platform::identityOf(prepared.carrier))
        prepared.carrierIdentity = SlimIdentity{carrier->device, carrier->inode, carrier->birth};
    return prepared;
}

} // namespace brightnook
