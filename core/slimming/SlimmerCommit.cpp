// Committing: each thinned copy swapped into its app's place (in-process, or
// in one administrator script for the apps the user cannot swap), the
// originals sent to the Trash in their carrier folders.
#include "core/slimming/Slimmer.h"

#include "core/platform/FileCopies.h"
#include "core/platform/MainBundle.h"
#include "core/platform/Trash.h"
#include "core/removal/Remover.h"
#include "core/removal/RootScript.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>

namespace brightnook {

namespace {

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::optional<dev_t> deviceOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_dev;
}

double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

} // namespace

bool isSystemInstalled(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return false;
    std::string current = resolved;
    struct stat status {};
    if (::stat(current.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || !(status.st_mode & S_IXUSR)) return false;
    for (;;) {
        if (::lstat(current.c_str(), &status) != 0) return false;
        if (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH))) return false;
        if (current == "/") return true;
        current = deletingLastComponent(current);
    }
}

std::optional<std::string> Slimmer::trustedVerifier() const {
    std::string tool = environment_.verifierTool;
    if (tool.empty()) {
        const std::string self = platform::runningExecutable();
        if (self.empty()) return std::nullopt;
        tool = appendingPath(deletingLastComponent(self), "brightnook-verify-signature");
    }
    char resolved[PATH_MAX];
    if (!::realpath(tool.c_str(), resolved) || !isSystemInstalled(resolved)) return std::nullopt;
    return std::string(resolved);
}

std::string Slimmer::rootTemporaryFolder(const std::string& appPath) const {
    // Root's private folder must share the app's volume, or no move is atomic;
    // the shared temporary folder keeps the user from renaming it.
    const std::string appFolder = deletingLastComponent(cleanPath(appPath));
    const auto device = deviceOf(appFolder);
    if (device && !environment_.temporaryFolder.empty() && deviceOf(environment_.temporaryFolder) == device)
        return environment_.temporaryFolder;
    return appFolder;
}

std::string Slimmer::replaceCommand(const Prepared& prepared, const std::string& owner) const {
    using RootScript::quote;
    const std::string app = cleanPath(prepared.plan.app.url);
    std::string script = "( S=$(/usr/bin/mktemp -d " +
        quote(appendingPath(rootTemporaryFolder(app), "brightnook.XXXXXX")) +
        ") || exit 1; trap 'cd / && /bin/rm -rf --one-file-system -- \"$S\"' EXIT; cd -P -- \"$S\" || exit 1; ";
    // Once the copy lies in root's own folder the user can no longer change
    // it, so it is checked there: a real folder, then its signature.
    script += "N=./" + quote(lastComponent(app)) + "; move " + quote(prepared.clone) + " \"$N\" || exit 1; ";
    script += "{ [ -d \"$N\" ] && [ ! -L \"$N\" ]; } || exit 1; own " + quote(owner) + " \"$N\" || exit 1; ";
    if (const auto verifier = trustedVerifier()) script += quote(*verifier) + " --deep -- \"$N\" || exit 1; ";
    script += "move " + quote(app) + " " + quote(prepared.backup) + " || exit 1; ";
    script += "if ! move \"$N\" " + quote(app) + "; then move " + quote(prepared.backup) + " " + quote(app) +
        "; exit 1; fi )";
    return script;
}

std::vector<Slimmer::Outcome> Slimmer::commit(const std::vector<Prepared>& prepared) const {
    std::vector<Outcome> outcomes;
    std::vector<Replaced> replaced;
    const auto giveUp = [&](const Prepared& item, SlimError error) {
        platform::removeTreeOnOneVolume(item.workspace);
        outcomes.push_back({item.plan, std::nullopt, std::move(error)});
    };
    const auto stranded = [&](const Prepared& item, const std::string& where) {
        outcomes.push_back({item.plan, std::nullopt, SlimError::of(SlimError::Kind::backupStranded, where)});
    };

    std::vector<const Prepared*> passwordGroup;
    for (const Prepared& item : prepared) {
        if (!canSwap(item.plan.app.url)) {
            passwordGroup.push_back(&item);
            continue;
        }
        const std::string app = cleanPath(item.plan.app.url);
        if (auto error = platform::exchangePaths(item.clone, app)) {
            giveUp(item, SlimError::failure("Cannot swap the slimmed copy into place", error));
            continue;
        }
        if (auto error = platform::moveWithoutReplacing(item.clone, item.backup)) {
            if (platform::exchangePaths(item.clone, app))
                stranded(item, item.clone);
            else
                giveUp(item, SlimError::failure("Cannot put the original aside", error));
            continue;
        }
        replaced.push_back({&item, std::nullopt});
    }

    if (!passwordGroup.empty()) {
        std::map<const Prepared*, std::string> owners;
        std::vector<std::string> commands;
        for (const Prepared* item : passwordGroup) {
            struct stat status {};
            if (::lstat(cleanPath(item->plan.app.url).c_str(), &status) != 0) continue;
            const std::string owner = std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid);
            owners[item] = owner;
            commands.push_back(replaceCommand(*item, owner));
        }
        std::optional<PrivilegeError> failure;
        if (!commands.empty()) {
            std::string script(RootScript::prelude);
            for (std::size_t i = 0; i < commands.size(); ++i) script += (i ? "; " : "") + commands[i];
            failure = privileged_->run(script, "Brightnook needs to replace apps installed for all users.");
        }
        const SlimError notReplaced = failure && failure->kind == PrivilegeError::Kind::cancelled
            ? SlimError::of(SlimError::Kind::cancelled)
            : SlimError::of(SlimError::Kind::notReplaced);
        for (const Prepared* item : passwordGroup) {
            const bool backupThere = exists(item->backup);
            const auto owner = owners.find(item);
            if (backupThere && exists(cleanPath(item->plan.app.url)) && owner != owners.end())
                replaced.push_back({item, owner->second});
            else if (backupThere)
                stranded(*item, item->backup);
            else
                giveUp(*item, notReplaced);
        }
    }

    const Remover remover(paths_, privileged_);
    for (const Replaced& done : replaced) {
        const Prepared& item = *done.prepared;
        const auto trashed = remover.trash(item.carrier);
        if (!trashed) {
            stranded(item, item.backup);
            continue;
        }
        platform::removeTreeOnOneVolume(item.workspace);
        SlimRecord record;
        record.appName = item.plan.app.name;
        record.appURL = cleanPath(item.plan.app.url);
        record.backup = appendingPath(trashed->location, lastComponent(item.backup));
        record.carrier = trashed->location;
        record.savedBytes = item.saved;
        record.date = now();
        record.rootOwner = done.owner;
        record.carrierIdentity =
            SlimIdentity{trashed->identity.device, trashed->identity.inode, trashed->identity.birth};
        outcomes.push_back({item.plan, std::move(record), std::nullopt});
    }
    return outcomes;
}

SlimResult<SlimRecord> Slimmer::slim(const SlimPlan& plan, const StageHandler& onStage) const {
    auto prepared = prepare(plan, onStage);
    if (!prepared) return prepared.error();
    if (onStage) onStage({Stage::Kind::replacing, 1});
    auto outcomes = commit({*prepared});
    if (outcomes.empty()) return SlimError::of(SlimError::Kind::notReplaced);
    if (outcomes.front().record) return *outcomes.front().record;
    return *outcomes.front().error;
}

SlimResult<Slimmer::Restored> Slimmer::restore(const SlimRecord& record) const {
    using RootScript::quote;
    if (!exists(record.backup)) return SlimError::of(SlimError::Kind::backupMissing);
    if (record.carrier && record.carrierIdentity) {
        const auto identity = platform::identityOf(*record.carrier);
        const platform::FileIdentity expected{record.carrierIdentity->device, record.carrierIdentity->inode,
                                              record.carrierIdentity->birth};
        if (!identity || !identity->sameItem(expected)) return SlimError::of(SlimError::Kind::backupMissing);
    }
    const std::string app = cleanPath(record.appURL);
    const std::string bundleName = lastComponent(app);
    auto work = makeWorkFolder(app);
    if (!work) return work.error();
    const std::string holding = appendingPath(*work, record.carrier ? lastComponent(*record.carrier) : "Original");
    const std::string originalSpot = appendingPath(holding, bundleName);
    const std::string withoutFolder = appendingPath(*work, record.appName + " (without Intel code)");
    const std::string slimSpot = appendingPath(withoutFolder, bundleName);

    if (record.carrier) {
        if (auto error = platform::moveWithoutReplacing(*record.carrier, holding)) {
            ::rmdir(work->c_str());
            return SlimError::failure("Cannot take the original from the Trash", error);
        }
    } else {
        std::error_code error;
        if (::mkdir(holding.c_str(), 0700) != 0) error = {errno, std::generic_category()};
        if (!error) error = platform::moveWithoutReplacing(record.backup, originalSpot);
        if (error) {
            ::rmdir(holding.c_str());
            ::rmdir(work->c_str());
            return SlimError::failure("Cannot take the original from the Trash", error);
        }
    }
    const auto recover = [&] {
        ::rmdir(withoutFolder.c_str());
        if (record.carrier) {
            platform::moveWithoutReplacing(holding, *record.carrier);
        } else {
            platform::moveWithoutReplacing(originalSpot, record.backup);
            ::rmdir(holding.c_str());
        }
        ::rmdir(work->c_str());
    };

    if (::mkdir(withoutFolder.c_str(), 0700) != 0) {
        const std::error_code error(errno, std::generic_category());
        recover();
        return SlimError::failure("Cannot make a folder for the slimmed copy", error);
    }

    if (record.rootOwner) {
        // The original goes into root's own folder first, where the user can no
        // longer swap it, and only a real folder of the recorded owner goes on.
        std::string script(RootScript::prelude);
        script += "( S=$(/usr/bin/mktemp -d " + quote(appendingPath(rootTemporaryFolder(app), "brightnook.XXXXXX")) +
            ") || exit 1; trap 'cd / && /bin/rm -rf --one-file-system -- \"$S\"' EXIT; cd -P -- \"$S\" || exit 1; ";
        script += "O=./" + quote(bundleName) + "; move " + quote(originalSpot) + " \"$O\" || exit 1; ";
        script += "if ! { [ -d \"$O\" ] && [ ! -L \"$O\" ] && [ \"$(/usr/bin/stat -c %u:%g -- \"$O\")\" = " +
            quote(*record.rootOwner) + " ]; }; then move \"$O\" " + quote(originalSpot) + "; exit 1; fi; ";
        script +=
            "move " + quote(app) + " " + quote(slimSpot) + " || { move \"$O\" " + quote(originalSpot) + "; exit 1; }; ";
        script += "if ! move \"$O\" " + quote(app) + "; then move " + quote(slimSpot) + " " + quote(app) +
            "; move \"$O\" " + quote(originalSpot) + "; exit 1; fi )";
        const auto failure = privileged_->run(script, "Brightnook needs to put back an app installed for all users.");
        // What the disk says counts, whatever the run reported; a failing
        // script has put everything back where it was.
        if (!exists(slimSpot) || !exists(app)) {
            recover();
            if (failure && failure->kind == PrivilegeError::Kind::cancelled)
                return SlimError::of(SlimError::Kind::cancelled);
            return SlimError::of(
                SlimError::Kind::system,
                "The original could not be put back" + (failure ? ": " + failure->description() : std::string(".")));
        }
    } else if (auto error = platform::exchangePaths(originalSpot, app)) {
        recover();
        return SlimError::failure("Cannot swap the original into place", error);
    } else if (auto moveError = platform::moveWithoutReplacing(originalSpot, slimSpot)) {
        // The original is back; the slimmed copy stays in the holding folder,
        // which goes to the Trash in its stead.
        ::rmdir(withoutFolder.c_str());
        const Remover remover(paths_, privileged_);
        if (const auto trashed = remover.trash(holding)) {
            ::rmdir(work->c_str());
            return Restored{appendingPath(trashed->location, bundleName), true};
        }
        return Restored{originalSpot, false};
    }

    ::rmdir(holding.c_str());
    const Remover remover(paths_, privileged_);
    const auto trashed = remover.trash(withoutFolder);
    if (!trashed) return Restored{slimSpot, false}; // the app is back all the same
    ::rmdir(work->c_str());
    return Restored{appendingPath(trashed->location, bundleName), true};
}

} // namespace brightnook
