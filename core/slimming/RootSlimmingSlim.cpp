#include "core/slimming/RootSlimmingSteps.h"

#include "core/inventory/AppScanner.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FixedFolders.h"
#include "core/slimming/RootSlimmingAccess.h"
#include "core/slimming/RootSlimmingPlaces.h"
#include "core/slimming/RootSlimmingText.h"
#include "core/slimming/RootSlimmingTree.h"
#include "core/slimming/SignatureCheck.h"
#include "core/slimming/Slimmer.h"
#include "core/slimming/ThinnedCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace brightnook::RootSlimming::detail {

namespace {

// The helper's own plan for the bundle at `bundle`, which it opened and
// which nobody but root may change (or the user who asked is the helper's
// own), with every blocker the planner applies: the files to thin, else why
// the app is left alone. The least saving the planner asks for is an
// estimate for the list the user sees; here a copy that frees nothing is
// refused once it is made.
std::optional<std::string> ownPlan(const std::string& bundle, const std::string& name, std::vector<SlimFile>& files) {
    auto read = AppScanner::read(bundle);
    if (!read) return name + " cannot be read as an app, so it is not slimmed.";
    read->name = name.substr(0, name.size() - 4);
    // Who may slim the app, and by which road, the helper judges itself
    // (the asking user's reach, root's folders above); the planner here
    // judges the bundle alone, as if its owner slimmed it in place.
    struct stat status {};
    if (::lstat(bundle.c_str(), &status) != 0) return name + " cannot be read as an app, so it is not slimmed.";
    SlimmerEnvironment asOwner;
    asOwner.user = status.st_uid;
    asOwner.canWrite = [](const std::string&) { return true; };
    const Slimmer planner(SystemPaths::sandbox("/"), nullptr, asOwner);
    const SlimPlan plan = planner.plan(*read, {});
    if (plan.blocker && *plan.blocker != SlimBlocker::nothingToRemove)
        return name + " is not slimmed: " + explanation(*plan.blocker);
    if (plan.files.empty()) return name + " is not slimmed: " + explanation(SlimBlocker::nothingToRemove);
    files = plan.files;
    return std::nullopt;
}

} // namespace

std::optional<std::string> slim(const Request& request, const Step& step, const Asker& asker, Record& record) {
    platform::Descriptor folder, place, stage;
    if (auto error = openFolder(request.folder, request.folderIdentity, request.name, folder)) return error;
    const platform::Descriptor app(
        ::openat(folder.get(), request.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!app || ::fstat(app.get(), &status) != 0 || !same(platform::identityIn(app.get(), "."), request.app))
        return request.name + " is no longer the app that was planned.";
    if (!asker.isSelf) {
        // Only an app root installed for everyone, where only root may
        // change it, that the user who asked may open and may not change.
        if (status.st_uid != 0)
            return request.name + " does not belong to the administrator, so it is not slimmed as the administrator.";
        if (auto error = checkRootsFolders(request.folder, request.folderIdentity)) return error;
        if (!asker.reaches(request.folder, request.name, request.app))
            return request.name + " is where the user who asked may not open it, so it is not slimmed.";
        // Root reads nothing of the user's own: an app the user may change
        // is the user's to slim.
        if (asker.holdsAnyOf(app.get()))
            return request.name + " can be changed by the user who asked, so it is not slimmed as the administrator.";
    }
    std::vector<SlimFile> files;
    if (auto error = ownPlan(appendingPath(request.folder, request.name), request.name, files)) return error;
    // A file the user's plan names and the helper's does not: the app is
    // not what the user planned.
    for (const SlimFile& asked : request.files)
        if (std::none_of(files.begin(), files.end(),
                         [&](const SlimFile& file) { return file.relativePath == asked.relativePath; }))
            return changedWhileSlimming(asked.relativePath).description();
    if (auto error = openUsersPlace(request.originalPlace, request.originalPlaceIdentity, asker, place)) return error;
    if (!isEmptyFolder(place.get())) return request.originalPlace + " is not empty.";
    // The original leaves root's folder by a rename: a carrier elsewhere would
    // keep it there.
    if (auto error = onTheAppsVolume(folder.get(), place.get(), request.originalPlace)) return error;
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    if (entryFor(record, request, asker)) return std::string("The helper's folder is already in use.");

    Installed noted;
    noted.step = Installed::Step::slimming;
    noted.user = asker.user;
    noted.folder = request.folder;
    noted.folderIdentity = request.folderIdentity;
    noted.name = request.name;
    noted.original = request.app;
    noted.originalUser = status.st_uid;
    noted.originalGroup = status.st_gid;
    noted.carrier = request.originalPlaceIdentity;
    noted.carrierPath = request.originalPlace;
    noted.staging = request.staging;
    record.entries().push_back(noted);
    if (!record.save()) {
        record.entries().pop_back();
        return recordUnwritten();
    }
    const auto entry = [&] { return entryFor(record, request, asker); };
    if (auto error = makeStaging(request, folder.get(), stage)) {
        forget(record, entry());
        return error;
    }
    bool onlyOwn = true; // until the exchange, the helper's folder holds only what it made
    const auto fail = [&](std::string why) -> std::optional<std::string> {
        clearStaging(folder.get(), request.staging, stage.get(), request.name, entry()->copy, onlyOwn);
        if (!platform::identityIn(folder.get(), request.staging)) forget(record, entry());
        return why;
    };
    const auto made = platform::identityIn(folder.get(), request.staging);
    if (!made) return fail("The folder made beside " + request.name + " is gone.");
    entry()->stagingIdentity = slimIdentity(*made);
    entry()->stagingHandle = platform::folderHandle(stage.get()).value_or("");
    entry()->folderHandle = platform::folderHandle(folder.get()).value_or("");
    if (!record.save()) return fail(recordUnwritten());

    const std::string clone = platform::pathThrough(stage.get()) + "/" + request.name;
    const auto thinned = makeThinnedCopy(app.get(), clone, files);
    if (!thinned) return fail(thinned.error().description());
    if (*thinned < 1) return fail(SlimError::of(SlimError::Kind::noGain).description());
    // Every entry of the copy has the owner, group and mode of the entry it replaces.
    const platform::Descriptor copy(
        ::openat(stage.get(), request.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy) return fail("Cannot open the slimmed copy of " + request.name + ".");
    if (const auto broken = SignatureCheck::verify(clone, {true, true}))
        return fail(SlimError::of(SlimError::Kind::signature).description() + " (" + *broken + ")");
    step.reach("copied");

    const auto madeCopy = platform::identityIn(copy.get(), ".");
    if (!madeCopy) return fail("Cannot note the slimmed copy.");
    entry()->copy = slimIdentity(*madeCopy);
    if (!record.save()) return fail(recordUnwritten());
    onlyOwn = false;
    if (auto error = platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name))
        return fail("Cannot swap the slimmed copy into place: " + error.message() + ".");
    step.reach("swapped");
    if (!same(platform::identityIn(stage.get(), request.name), request.app)) {
        // Something else took the app's name meanwhile: it goes back as it was.
        platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name);
        const auto why = fail(request.name + " changed while it was being replaced.");
        if (platform::identityIn(folder.get(), request.staging))
            return request.name + " changed while it was being replaced; what took its place is left in " +
                heldIn(request) + " for the administrator.";
        return why;
    }
    // What the copy is as installed, taken before anything else can change
    // it and noted before the original leaves: a restore puts the original
    // back only over that. A step without it never takes it later, from
    // whatever is in place then.
    const auto digest = listingDigestIn(folder.get(), request.name);
    if (digest) entry()->copyDigest = *digest;
    if (!digest || !record.save()) {
        entry()->copyDigest.clear();
        if (platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name))
            return request.name +
                " is slimmed, but its copy could not be noted as installed, so the helper cannot "
                "put its original back.";
        return fail(request.name + " was left as it was: its slimmed copy could not be noted as installed.");
    }
    step.reach("exchanged");
    if (auto error = platform::moveWithoutReplacingAt(stage.get(), request.name, place.get(), request.name))
        return "The app was slimmed, but its original could not leave " + heldIn(request) + ": " + error.message() +
            ".";
    step.reach("moved");
    // The folder goes before the record says the copy is installed: a settle
    // finds either the folder or the end of the step.
    ::unlinkat(folder.get(), request.staging.c_str(), AT_REMOVEDIR);
    step.reach("cleared");
    entry()->endAsInstalled();
    if (!record.save()) return recordUnwritten();
    return std::nullopt;
}

} // namespace brightnook::RootSlimming::detail
