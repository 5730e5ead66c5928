/*
 * Takes back a slimmed copy: it checks that the item in the app's place is the copy recorded as
 * installed for this user and unchanged since, marks the entry restoring and saves it, then takes
 * the original from its carrier into a fresh staging folder, swaps it into place and moves the
 * copy to the user's folder. step.reach names each stage as it is passed. A failure before the
 * swap puts the original back and returns the entry to installed, while a failure after it leaves
 * the entry restoring for endStep.
 */
#include "core/slimming/RootSlimmingSteps.h"

#include "core/platform/FileCopies.h"
#include "core/platform/FixedFolders.h"
#include "core/slimming/RootSlimmingPlaces.h"
#include "core/slimming/RootSlimmingText.h"
#include "core/slimming/RootSlimmingTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook::RootSlimming::detail {

std::optional<std::string> restore(const Request& request, const Step& step, const Asker& asker, Record& record) {
    platform::Descriptor folder, holding, without, stage;
    if (auto error = openFolder(request.folder, request.folderIdentity, request.name, folder)) return error;
    const auto inPlace = platform::identityIn(folder.get(), request.name);
    if (!same(inPlace, request.app)) return "The slimmed app is no longer in its place.";
    // Only a copy the helper installed for this user goes, and only the
    // original it replaced comes back.
    Installed* found = nullptr;
    // Looks only at installed entries whose copy is what stands in place now; if several match,
    // the last one is kept.
    for (Installed& entry : record.entries())
        if (entry.step == Installed::Step::installed && entry.user == asker.user &&
            same(entry.folderIdentity, request.folderIdentity) && entry.name == request.name && entry.copy &&
            same(inPlace, *entry.copy))
            found = &entry;
    if (!found) return "The helper installed no slimmed copy of " + request.name + " there for the user who asked.";
    // Only over the copy as it was installed: an app updated since keeps
    // its update, and its original stays where it is.
    if (found->copyDigest.empty() && !found->installedWithoutDigest)
        return request.name +
            " has no note of its slimmed copy as installed (the step that installed it was cut short before the "
            "note was made), so it and its original are left as they are.";
    // An entry installed by an earlier build without a digest skips this comparison and is
    // restored over.
    if (!found->copyDigest.empty() && !listingMatches(folder.get(), request.name, found->copyDigest))
        return request.name + " changed since it was slimmed, so it and its original are left as they are.";
    const Places places{request.originalPlace, request.originalPlaceIdentity, request.copyPlace,
                        request.copyPlaceIdentity};
    if (auto error = openCarrier(places, *found, asker, holding)) return error;
    if (auto error = openUsersPlace(request.copyPlace, request.copyPlaceIdentity, asker, without)) return error;
    // The original and the copy move between these and the app's folder by rename alone.
    if (auto error = onTheAppsVolume(folder.get(), holding.get(), request.originalPlace)) return error;
    if (auto error = onTheAppsVolume(folder.get(), without.get(), request.copyPlace)) return error;
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    // found still has its old staging here, so a match means another entry already uses this
    // staging folder.
    if (entryFor(record, request, asker)) return std::string("The helper's folder is already in use.");
    // The places are noted and saved before anything moves, so endStep can end the step from the
    // record if this run is killed.
    found->step = Installed::Step::restoring;
    found->staging = request.staging;
    found->carrierPath = request.originalPlace;
    found->copyPlace = request.copyPlace;
    found->copyPlaceIdentity = request.copyPlaceIdentity;
    const auto entry = [&] { return entryFor(record, request, asker); };
    // Returns the entry to installed and clears its staging fields; the result of save is ignored
    // here.
    const auto settled = [&] {
        if (Installed* noted = entry()) {
            noted->endAsInstalled();
            record.save();
        }
    };
    if (!record.save()) return recordUnwritten();
    step.reach("restoring");
    if (auto error = makeStaging(request, folder.get(), stage)) {
        settled();
        return error;
    }
    // Nothing the helper holds here is its own to delete.
    const auto clear = [&] { clearStaging(folder.get(), request.staging, stage.get(), request.name, {}, false); };
    const auto made = platform::identityIn(folder.get(), request.staging);
    // The staging folder's identity and handles let endStep recognise the folder later, or know it
    // gone.
    entry()->stagingIdentity = made ? std::optional<SlimIdentity>(slimIdentity(*made)) : std::nullopt;
    entry()->stagingHandle = platform::folderHandle(stage.get()).value_or("");
    entry()->folderHandle = platform::folderHandle(folder.get()).value_or("");
    if (!made || !record.save()) {
        clear();
        settled();
        return recordUnwritten();
    }
    // Puts the original back in its carrier; the entry returns to installed only once the staging
    // folder is gone, otherwise it stays restoring for endStep.
    const auto back = [&](std::string why) -> std::optional<std::string> {
        platform::moveWithoutReplacingAt(stage.get(), request.name, holding.get(), request.name);
        clear();
        if (!platform::identityIn(folder.get(), request.staging)) settled();
        return why;
    };

    if (auto error = platform::moveWithoutReplacingAt(holding.get(), request.name, stage.get(), request.name)) {
        clear();
        settled();
        return "The original could not be taken: " + error.message() + ".";
    }
    step.reach("taken");
    // Held where nobody else may change it, the original must be the one
    // recorded: a real folder of the recorded owner.
    struct stat status {};
    if (!same(platform::identityIn(stage.get(), request.name), entry()->original) ||
        ::fstatat(stage.get(), request.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != entry()->originalUser || status.st_gid != entry()->originalGroup)
        return back("What lies in the Trash is not the original that was recorded.");
    // After the exchange the staging folder holds whatever was in place, which must be the
    // recorded copy.
    if (auto error = platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name))
        return back("Cannot swap the original into place: " + error.message() + ".");
    step.reach("exchanged");
    // If something else was in place, the second exchange swaps the original out again before it
    // goes back.
    if (!same(platform::identityIn(stage.get(), request.name), *entry()->copy)) {
        platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name);
        return back("The slimmed app changed while the original was put back.");
    }
    // From here on the original is in place; if this move fails, the entry stays restoring with
    // the copy in the staging folder.
    if (auto error = platform::moveWithoutReplacingAt(stage.get(), request.name, without.get(), request.name))
        return "The original is back, but the slimmed copy could not leave " + heldIn(request) + ": " +
            error.message() + ".";
    step.reach("moved");
    ::unlinkat(folder.get(), request.staging.c_str(), AT_REMOVEDIR);
    forget(record, entry());
    return std::nullopt;
}

} // namespace brightnook::RootSlimming::detail
