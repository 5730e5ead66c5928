// The helper's own record of the copies it installed: one entry per copy,
// with the step under way, kept in a folder only the helper may read and
// write.
#pragma once

#include "core/platform/Descriptor.h"
#include "core/slimming/RootSlimming.h"
#include "core/slimming/RootSlimmingAsker.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace brightnook::RootSlimming::detail {

// One copy the helper installed, or is installing or taking back.
struct Installed {
    enum class Step { slimming, installed, restoring };
    Step step = Step::slimming;
    uid_t user = 0; // who asked
    std::string folder;
    SlimIdentity folderIdentity;
    std::string name;
    std::optional<SlimIdentity> copy; // the slimmed copy, once made
    SlimIdentity original;
    uid_t originalUser = 0;
    gid_t originalGroup = 0;
    SlimIdentity carrier; // the asking user's folder the original went to
    std::string staging;  // the helper's folder while a step is under way
    // Kept since entries of earlier builds, which lack them:
    std::optional<SlimIdentity> stagingIdentity; // the helper's folder as it was made
    std::string carrierPath;                     // where the carrier was
    std::string copyPlace;                       // restoring: the user's folder the slimmed copy goes to
    std::optional<SlimIdentity> copyPlaceIdentity;
    // listingDigest of the copy as installed, taken right after the exchange
    // and noted before the original leaves. An entry of this build without
    // one (its step cut short between the two) is never restored over.
    std::string copyDigest;
    // Installed by a build that noted no digest: restored over as that build
    // did.
    bool installedWithoutDigest = false;
    // What finds the helper's folder and the app's folder again on their
    // file system, wherever they went (platform::folderHandle): an unfinished
    // step is given up only once both tell they are gone. Empty when the
    // file system gives none, and in entries of earlier builds.
    std::string stagingHandle, folderHandle;

    // The copy is installed, with no step under way.
    void endAsInstalled() {
        step = Step::installed;
        staging.clear();
        stagingIdentity.reset();
        copyPlace.clear();
        copyPlaceIdentity.reset();
        stagingHandle.clear();
        folderHandle.clear();
    }
};

// The record: a file in a folder only the helper's user may read and write,
// held locked while a request is carried out.
class Record final {
public:
    // Makes the folder when missing, locks the record and reads it; else why
    // not. Another run's lock is waited for up to `wait`.
    std::optional<std::string> open(const std::string& path, std::chrono::milliseconds wait);

    std::vector<Installed>& entries() { return entries_; }

    // Whether open() gave up because another run held the record too long.
    bool busy() const { return busy_; }

    // Writes the entries through a new file moved over the old one.
    bool save();

private:
    static constexpr const char* fileName = "installed";
    static constexpr const char* newName = "installed.new";
    static constexpr const char* lockName = "lock";
    platform::Descriptor folder_, lock_;
    std::vector<Installed> entries_;
    bool busy_ = false;
};

// The entry of the record for the request's app and helper folder.
Installed* entryFor(Record& record, const Request& request, const Asker& asker);

// Drops the entry from the record and saves it.
void forget(Record& record, const Installed* entry);

std::string recordUnwritten();

} // namespace brightnook::RootSlimming::detail
