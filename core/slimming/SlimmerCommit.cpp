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
#include <filesystem>
#include <map>
#include <set>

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

const char* const missingVerifier =
    "The signature check that runs as administrator (brightnook-verify-signature inside Brightnook.app) is not "
    "installed for all users, so the app was left as it was.";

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

std::string Slimmer::replaceCommand(const Prepared& prepared, const std::string& owner,
                                    const std::string& verifier) const {
    using RootScript::quote;
    const std::string app = cleanPath(prepared.plan.app.url);
    std::string script = "( S=$(/usr/bin/mktemp -d " +
        quote(appendingPath(rootTemporaryFolder(app), "brightnook.XXXXXX")) +
        ") || exit 1; trap 'cd / && /bin/rm -rf --one-file-system -- \"$S\"' EXIT; cd -P -- \"$S\" || exit 1; ";
    // Once the copy lies in root's own folder the user can no longer change
    // it, so it is checked there: a real folder, then its signature, nested
    // code included.
    script += "N=./" + quote(lastComponent(app)) + "; move " + quote(prepared.clone) + " \"$N\" || exit 1; ";
    script += "{ [ -d \"$N\" ] && [ ! -L \"$N\" ]; } || exit 1; own " + quote(owner) + " \"$N\" || exit 1; ";
    script += quote(verifier) + " --deep -- \"$N\" || exit 1; ";
    script += "move " + quote(app) + " " + quote(prepared.backup) + " || exit 1; ";
    script += "if ! move \"$N\" " + quote(app) + "; then move " + quote(prepared.backup) + " " + quote(app) +
        "; exit 1; fi )";
    return script;
}

namespace {

std::optional<SlimIdentity> slimIdentityOf(const std::string& path) {
    const auto identity = platform::identityOf(path);
    if (!identity) return std::nullopt;
    return SlimIdentity{identity->device, identity->inode, identity->birth};
}

// The carrier has left the Trash for good: what the Trash kept beside it goes
// too, once nothing has taken its place: its info file, or the sandbox
// Trash's folder of its own (rmdir: only when empty).
void forgetTrashed(const SystemPaths& paths, const std::string& carrier) {
    if (exists(carrier)) return;
    if (paths.trashOverride) {
        const std::string folder = deletingLastComponent(carrier);
        if (deletingLastComponent(folder) == cleanPath(*paths.trashOverride)) ::rmdir(folder.c_str());
    } else if (const auto info = platform::Trash::infoFileFor(carrier)) {
        ::unlink(info->c_str());
    }
}

// Whether `path` holds the item `identity` names.
bool holds(const std::string& path, const std::optional<SlimIdentity>& identity) {
    if (!identity || path.empty()) return false;
    const auto found = platform::identityOf(path);
    return found && found->sameItem({identity->device, identity->inode, identity->birth});
}

// The entry of `entries` that belongs to the work folder, if any.
SlimRecord* entryOf(std::vector<SlimRecord>& entries, const std::string& workspace) {
    for (SlimRecord& entry : entries)
        if (entry.pending && entry.pending->workspace == workspace) return &entry;
    return nullptr;
}

} // namespace

SlimRecord Slimmer::recordOf(const SlimRecord& pending, const std::string& carrierInTrash) const {
    SlimRecord record = pending;
    record.pending.reset();
    record.carrier = carrierInTrash;
    record.backup = appendingPath(carrierInTrash, lastComponent(pending.backup));
    record.carrierIdentity = slimIdentityOf(carrierInTrash);
    return record;
}

std::optional<std::string> Slimmer::findTrashed(const std::string& from, const std::string& name,
                                                const SlimIdentity& identity) const {
    std::vector<std::string> candidates;
    std::error_code error;
    if (paths_.trashOverride) {
        // The override keeps each item in a folder of its own.
        for (const auto& folder : std::filesystem::directory_iterator(*paths_.trashOverride, error))
            candidates.push_back(appendingPath(folder.path().string(), name));
    } else {
        std::string existing = from;
        while (!exists(existing) && existing != "/") existing = deletingLastComponent(existing);
        const auto plan = platform::Trash::ofCurrentUser().plan(existing, error);
        if (!plan) return std::nullopt;
        const std::string files = appendingPath(plan->place.folder, "files");
        for (const auto& item : std::filesystem::directory_iterator(files, error))
            candidates.push_back(item.path().string());
    }
    for (const std::string& candidate : candidates)
        if (holds(candidate, identity)) return candidate;
    return std::nullopt;
}

std::vector<Slimmer::Outcome> Slimmer::commit(const std::vector<Prepared>& prepared) const {
    std::vector<Outcome> outcomes;
    std::vector<Replaced> replaced;
    const auto giveUp = [&](const Prepared& item, SlimError error) {
        discard(item);
        outcomes.push_back({item.plan, std::nullopt, std::move(error)});
    };
    // The entry stays pending: the next start finds the original and records it.
    const auto stranded = [&](const Prepared& item, const std::string& where) {
        outcomes.push_back({item.plan, std::nullopt, SlimError::of(SlimError::Kind::backupStranded, where)});
    };
    // Before an app moves, the history says where its original will be.
    const auto intentFor = [&](const Prepared& item, const std::optional<std::string>& owner) {
        SlimRecord intent;
        intent.appName = item.plan.app.name;
        intent.appURL = cleanPath(item.plan.app.url);
        intent.backup = item.backup;
        intent.carrier = item.carrier;
        intent.savedBytes = item.saved;
        intent.date = now();
        intent.rootOwner = owner;
        intent.pending = SlimIntent{SlimIntent::Step::replacing,   item.workspace,
                                    slimIdentityOf(intent.appURL), slimIdentityOf(item.clone),
                                    slimIdentityOf(item.carrier),  item.clone};
        intent.pending->workFolder = slimIdentityOf(item.workspace);
        return intent;
    };
    const auto writeIntents = [&](const std::vector<SlimRecord>& intents) {
        return history().update([&](std::vector<SlimRecord>& entries) {
            for (const SlimRecord& intent : intents) {
                if (SlimRecord* entry = entryOf(entries, intent.pending->workspace))
                    *entry = intent;
                else
                    entries.push_back(intent);
            }
        });
    };
    const SlimError historyFailure =
        SlimError::failure("Cannot write the slimming history", std::error_code(EIO, std::generic_category()));

    std::vector<const Prepared*> passwordGroup;
    for (const Prepared& item : prepared) {
        if (!canSwap(item.plan.app.url)) {
            passwordGroup.push_back(&item);
            continue;
        }
        const std::string app = cleanPath(item.plan.app.url);
        const SlimRecord intent = intentFor(item, std::nullopt);
        if (!writeIntents({intent})) {
            giveUp(item, historyFailure);
            continue;
        }
        reach("replacing");
        if (auto error = platform::exchangePaths(item.clone, app)) {
            giveUp(item, SlimError::failure("Cannot swap the slimmed copy into place", error));
            continue;
        }
        reach("exchanged");
        if (auto error = platform::moveWithoutReplacing(item.clone, item.backup)) {
            if (platform::exchangePaths(item.clone, app))
                stranded(item, item.clone);
            else
                giveUp(item, SlimError::failure("Cannot put the original aside", error));
            continue;
        }
        reach("originalAside");
        replaced.push_back({&item, std::nullopt, intent});
    }

    if (!passwordGroup.empty()) {
        const auto verifier = trustedVerifier();
        std::map<const Prepared*, SlimRecord> intents;
        std::vector<std::string> commands;
        for (const Prepared* item : passwordGroup) {
            struct stat status {};
            if (!verifier || ::lstat(cleanPath(item->plan.app.url).c_str(), &status) != 0) continue;
            const std::string owner = std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid);
            intents[item] = intentFor(*item, owner);
            commands.push_back(replaceCommand(*item, owner, *verifier));
        }
        std::vector<SlimRecord> written;
        for (const auto& [item, intent] : intents) written.push_back(intent);
        const bool intentsWritten = written.empty() || writeIntents(written);
        std::optional<PrivilegeError> failure;
        if (!commands.empty() && intentsWritten) {
            std::string script(RootScript::prelude);
            for (std::size_t i = 0; i < commands.size(); ++i) script += (i ? "; " : "") + commands[i];
            reach("scriptStarting");
            failure = privileged_->run(script, "Brightnook needs to replace apps installed for all users.");
            reach("scriptDone");
        }
        const SlimError notReplaced = !verifier ? SlimError::of(SlimError::Kind::system, missingVerifier)
            : !intentsWritten                   ? historyFailure
            : failure && failure->kind == PrivilegeError::Kind::cancelled ? SlimError::of(SlimError::Kind::cancelled)
                                                                          : SlimError::of(SlimError::Kind::notReplaced);
        for (const Prepared* item : passwordGroup) {
            const bool backupThere = exists(item->backup);
            const auto intent = intents.find(item);
            if (intentsWritten && backupThere && exists(cleanPath(item->plan.app.url)) && intent != intents.end())
                replaced.push_back({item, intent->second.rootOwner, intent->second});
            else if (intentsWritten && backupThere)
                stranded(*item, item->backup);
            else
                giveUp(*item, notReplaced);
        }
    }

    for (const Replaced& done : replaced) {
        const Prepared& item = *done.prepared;
        const auto trashed = toTrash(item.carrier);
        SlimRecord record;
        std::optional<SlimError> note;
        if (trashed) {
            reach("trashed");
            platform::removeTreeOnOneVolume(item.workspace);
            record = recordOf(done.intent, trashed->location);
            record.carrierIdentity =
                SlimIdentity{trashed->identity.device, trashed->identity.inode, trashed->identity.birth};
        } else {
            // The Trash refused the original: the app is slim all the same, and
            // the original is recorded where it lies, in the work folder, so
            // that it can still be put back. The outcome says so.
            record = recordOf(done.intent, item.carrier);
            note = SlimError::of(SlimError::Kind::backupStranded, item.backup);
        }
        const bool recorded = history().update([&](std::vector<SlimRecord>& entries) {
            if (SlimRecord* entry = entryOf(entries, item.workspace))
                *entry = record;
            else
                entries.insert(entries.begin(), record);
        });
        if (!trashed && !recorded) {
            stranded(item, item.backup);
            continue;
        }
        reach("recorded");
        outcomes.push_back({item.plan, std::move(record), std::move(note)});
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
    if (!exists(record.backup)) return SlimError::of(SlimError::Kind::backupMissing);
    if (record.carrier && record.carrierIdentity) {
        const auto identity = platform::identityOf(*record.carrier);
        const platform::FileIdentity expected{record.carrierIdentity->device, record.carrierIdentity->inode,
                                              record.carrierIdentity->birth};
        if (!identity || !identity->sameItem(expected)) return SlimError::of(SlimError::Kind::backupMissing);
    }
    const std::string app = cleanPath(record.appURL);

    // The history says a restore is under way before anything moves.
    const auto isThisRecord = [&](const SlimRecord& entry) {
        return !entry.pending && entry.appURL == record.appURL && entry.backup == record.backup;
    };
    auto work = beginWork(
        app,
        [&](std::vector<SlimRecord>& entries, const std::string& workspace, const std::optional<SlimIdentity>& made) {
            SlimRecord intent = record;
            intent.pending = SlimIntent{SlimIntent::Step::restoring, workspace, slimIdentityOf(record.backup),
                                        slimIdentityOf(app),         {},        {}};
            intent.pending->workFolder = made;
            const auto it = std::find_if(entries.begin(), entries.end(), isThisRecord);
            if (it != entries.end())
                *it = intent;
            else
                entries.push_back(intent);
        });
    if (!work) return work.error();
    reach("restoring");
    auto result = restoreFrom(record, *work);
    if (result && record.carrier) forgetTrashed(paths_, *record.carrier);
    // Done: the record goes. Taken back: the record stands again, unless the
    // original is not where it says; the pending entry then waits for the
    // next start.
    const bool recordStands = !result && exists(record.backup);
    history().update([&](std::vector<SlimRecord>& entries) {
        for (SlimRecord& entry : entries)
            if (entry.pending && entry.pending->workspace == *work && (result || recordStands)) entry = record;
        if (result) std::erase(entries, record);
    });
    return result;
}

SlimResult<Slimmer::Restored> Slimmer::restoreFrom(const SlimRecord& record, const std::string& workspace) const {
    using RootScript::quote;
    const std::string app = cleanPath(record.appURL);
    const std::string bundleName = lastComponent(app);
    const std::optional<std::string> work = workspace;
    const std::string holding = appendingPath(*work, record.carrier ? lastComponent(*record.carrier) : "Original");
    const std::string originalSpot = appendingPath(holding, bundleName);
    const std::string withoutFolder = appendingPath(*work, fittingName(record.appName, " (without Intel code)", *work));
    const std::string slimSpot = appendingPath(withoutFolder, bundleName);

    if (record.carrier) {
        if (auto error = platform::moveWithoutReplacing(*record.carrier, holding)) {
            ::rmdir(work->c_str());
            return SlimError::failure("Cannot take the original from the Trash", error);
        }
        reach("takenFromTrash");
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
        reach("putBack");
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
    } else {
        reach("putBack");
        if (auto moveError = platform::moveWithoutReplacing(originalSpot, slimSpot)) {
            // The original is back; the slimmed copy stays in the holding
            // folder, which goes to the Trash in its stead.
            ::rmdir(withoutFolder.c_str());
            const Remover remover(paths_, privileged_);
            if (const auto trashed = remover.trash(holding)) {
                ::rmdir(work->c_str());
                return Restored{appendingPath(trashed->location, bundleName), true};
            }
            return Restored{originalSpot, false};
        }
    }

    ::rmdir(holding.c_str());
    const Remover remover(paths_, privileged_);
    const auto trashed = remover.trash(withoutFolder);
    if (!trashed) return Restored{slimSpot, false}; // the app is back all the same
    ::rmdir(work->c_str());
    return Restored{appendingPath(trashed->location, bundleName), true};
}

void Slimmer::settleReplacing(SlimRecord& entry, std::vector<SlimRecord>& keep) const {
    const SlimIntent& intent = *entry.pending;
    const std::string app = cleanPath(entry.appURL);
    if (holds(app, intent.original)) {
        // Nothing moved, or it was taken back: the copy goes.
        removeWorkFolder(intent, app);
        return;
    }
    if (!holds(app, intent.copy)) {
        keep.push_back(entry); // neither in place: left for the user to see, never guessed at
        return;
    }
    // The app is slim; its original is on its way to the Trash.
    if (holds(intent.clone, intent.original) && platform::moveWithoutReplacing(intent.clone, entry.backup)) {
        keep.push_back(entry);
        return;
    }
    std::optional<std::string> trashed;
    if (holds(entry.backup, intent.original)) {
        const auto moved = toTrash(*entry.carrier);
        if (moved) {
            trashed = moved->location;
        } else {
            // Refused by the Trash: recorded where it lies, it can still be put back.
            keep.insert(keep.begin(), recordOf(entry, *entry.carrier));
            return;
        }
    } else if (intent.carrier && entry.carrier) {
        trashed = findTrashed(*entry.carrier, lastComponent(*entry.carrier), *intent.carrier);
    }
    if (!trashed) {
        keep.push_back(entry);
        return;
    }
    removeWorkFolder(intent, app);
    keep.insert(keep.begin(), recordOf(entry, *trashed));
}

void Slimmer::settleRestoring(SlimRecord& entry, std::vector<SlimRecord>& keep) const {
    const SlimIntent& intent = *entry.pending;
    SlimRecord record = entry;
    record.pending.reset();
    const std::string app = cleanPath(entry.appURL);
    const std::string bundleName = lastComponent(app);
    const std::string holding =
        appendingPath(intent.workspace, entry.carrier ? lastComponent(*entry.carrier) : "Original");
    const std::string originalSpot = appendingPath(holding, bundleName);
    const std::string withoutFolder =
        appendingPath(intent.workspace, fittingName(entry.appName, " (without Intel code)", intent.workspace));
    const Remover remover(paths_, privileged_);
    if (holds(app, intent.original)) {
        // The original is back: finish by sending the slimmed copy to the Trash.
        if (holds(originalSpot, intent.copy)) {
            ::mkdir(withoutFolder.c_str(), 0700);
            platform::moveWithoutReplacing(originalSpot, appendingPath(withoutFolder, bundleName));
        }
        if (exists(withoutFolder)) remover.trash(withoutFolder);
        ::rmdir(holding.c_str());
        ::rmdir(intent.workspace.c_str());
        return;
    }
    if (!holds(app, intent.copy)) {
        keep.push_back(entry);
        return;
    }
    // The slimmed app is still in place: the original goes back to the Trash.
    if (holds(originalSpot, intent.original)) {
        const auto trashed = remover.trash(holding);
        if (!trashed) {
            keep.push_back(entry);
            return;
        }
        record.carrier = trashed->location;
        record.backup = appendingPath(trashed->location, bundleName);
        record.carrierIdentity = slimIdentityOf(trashed->location);
    } else if (!holds(record.backup, intent.original)) {
        keep.push_back(entry);
        return;
    }
    ::rmdir(withoutFolder.c_str());
    ::rmdir(intent.workspace.c_str());
    keep.push_back(record);
}

std::int64_t Slimmer::settlePending() const {
    std::int64_t slimmed = 0;
    const SlimHistory history = this->history();
    history.update([&](std::vector<SlimRecord>& entries) {
        std::vector<SlimRecord> keep;
        for (SlimRecord& entry : entries) {
            // A step of a process that still runs is its own to finish.
            if (!entry.pending || history.isClaimed(entry.pending->owner)) {
                keep.push_back(entry);
                continue;
            }
            switch (entry.pending->step) {
                case SlimIntent::Step::preparing:
                    // Nothing but a copy lies in the work folder.
                    removeWorkFolder(*entry.pending, entry.appURL);
                    break;
                case SlimIntent::Step::replacing: {
                    // A record made in front is an app found slimmed.
                    const std::size_t before = keep.size();
                    const std::optional<SlimRecord> front = keep.empty() ? std::nullopt : std::optional(keep.front());
                    settleReplacing(entry, keep);
                    if (keep.size() > before && !keep.front().pending && (!front || !(keep.front() == *front)))
                        slimmed += keep.front().savedBytes;
                    break;
                }
                case SlimIntent::Step::restoring:
                    settleRestoring(entry, keep);
                    break;
            }
        }
        entries = std::move(keep);

        history.dropEndedClaims();
        sweepWorkFolders(entries);
    });
    return slimmed;
}

} // namespace brightnook
