// Committing: each thinned copy swapped into its app's place (in-process, or
// in one administrator script for the apps the user cannot swap), the
// originals sent to the Trash in their carrier folders.
#include "core/slimming/Slimmer.h"

#include "core/foundation/MachO.h"
#include "core/platform/Descriptor.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FileReads.h"
#include "core/platform/FixedFolders.h"
#include "core/platform/MainBundle.h"
#include "core/platform/Process.h"
#include "core/platform/Trash.h"
#include "core/removal/Remover.h"
#include "core/removal/RootScript.h"
#include "core/slimming/RootSlimming.h"
#include "core/slimming/RootSlimmingProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <set>
#include <sstream>

namespace brightnook {

namespace {

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

} // namespace

bool isSystemInstalled(const std::vector<OwnerAndMode>& chain) {
    if (chain.empty() || !S_ISREG(chain.front().mode) || !(chain.front().mode & S_IXUSR)) return false;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const OwnerAndMode& entry = chain[i];
        if (i > 0 && !S_ISDIR(entry.mode)) return false;
        if (entry.owner != 0 || (entry.mode & (S_IWGRP | S_IWOTH))) return false;
    }
    return true;
}

bool isSystemInstalled(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return false;
    std::vector<OwnerAndMode> chain;
    for (std::string current = resolved;; current = deletingLastComponent(current)) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) return false;
        chain.push_back({status.st_uid, status.st_mode});
        if (current == "/") break;
    }
    return isSystemInstalled(chain);
}

std::string Slimmer::helperPlace() const {
    if (!environment_.helperTool.empty()) return environment_.helperTool;
    const std::string self = platform::runningExecutable();
    return appendingPath(self.empty() ? std::string("/") : deletingLastComponent(self), RootSlimming::programName);
}

std::optional<std::string> Slimmer::trustedHelper() const {
    char resolved[PATH_MAX];
    if (!::realpath(helperPlace().c_str(), resolved)) return std::nullopt;
    const bool trusted = environment_.isTrusted ? environment_.isTrusted(resolved) : isSystemInstalled(resolved);
    if (!trusted) return std::nullopt;
    return std::string(resolved);
}

std::optional<PrivilegeError> Slimmer::runHelper(const std::string& helper, const std::string& requests,
                                                 const std::string& prompt) const {
    if (!environment_.promptTool.empty()) {
        // The helper is the program the prompt runs, so the prompt names it.
        const auto result =
            platform::runProcess(environment_.promptTool, {"--disable-internal-agent", helper}, requests);
        if (!result.started) return PrivilegeError::failed("The administrator prompt could not be started.");
        if (result.exitCode == 0) return std::nullopt;
        if (result.exitCode == AdministratorPrompt::cancelledStatus ||
            result.errorOutput.find("Request dismissed") != std::string::npos)
            return PrivilegeError::cancelled();
        if (auto plain = AdministratorPrompt::plainReason(result.errorOutput))
            return PrivilegeError::failed(std::move(*plain));
        if (!result.errorOutput.empty()) return PrivilegeError::failed(result.errorOutput);
        return PrivilegeError::failed(
            result.signal != 0 ? "The slimming helper was stopped by signal " + std::to_string(result.signal) + "."
                               : "The slimming helper failed with status " + std::to_string(result.exitCode) + ".");
    }
    // The requests travel as a here-document of hexadecimal words and
    // numbers: nothing in them is ever read by the shell.
    const std::string record = environment_.helperRecord.empty()
        ? std::string()
        : "BRIGHTNOOK_HELPER_RECORD=" + RootScript::quote(environment_.helperRecord) + " ";
    const std::string script =
        record + RootScript::quote(helper) + " <<'BRIGHTNOOK_REQUESTS'\n" + requests + "BRIGHTNOOK_REQUESTS";
    return privileged_->run(script, prompt);
}

namespace {

// The helper's own line about the app `bundleName`, when its run failed
// with one: it begins with the app's name.
std::optional<std::string> helperLineAbout(const std::optional<PrivilegeError>& failure,
                                           const std::string& bundleName) {
    if (!failure) return std::nullopt;
    std::istringstream lines(failure->text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(bundleName + " ")) return line;
    return std::nullopt;
}

std::optional<SlimIdentity> slimIdentityOf(const std::string& path) {
    const auto identity = platform::identityOf(path);
    if (!identity) return std::nullopt;
    return SlimIdentity{identity->device, identity->inode, identity->birth};
}

SlimIdentity slimIdentityOf(const TrashIdentity& identity) {
    return SlimIdentity{identity.device, identity.inode, identity.birth};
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

// The entry of `folder` that is the item `identity` names (links are not
// followed), as a path.
std::optional<std::string> findIn(const std::string& folder, const SlimIdentity& identity) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto found = platform::identityOf(entry.path().string());
        if (found && found->sameItem({identity.device, identity.inode, identity.birth})) return entry.path().string();
    }
    return std::nullopt;
}

// Whether `path` holds the item `identity` names.
bool holds(const std::string& path, const std::optional<SlimIdentity>& identity) {
    if (!identity || path.empty()) return false;
    const auto found = platform::identityOf(path);
    return found && found->sameItem({identity->device, identity->inode, identity->birth});
}

// The path with every link resolved, or the path itself when it cannot be.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// The folder at `path` (links resolved now), opened through real folders
// only; it must still be the folder `identity` names.
platform::Descriptor fixedFolder(const std::string& path, const std::optional<SlimIdentity>& identity) {
    platform::Descriptor folder(platform::openFolderWithoutLinks(resolved(path)));
    if (!folder || !identity) return platform::Descriptor();
    const auto found = platform::identityIn(folder.get(), ".");
    if (!found || !found->sameItem({identity->device, identity->inode, identity->birth})) return platform::Descriptor();
    return folder;
}

SlimError changedSincePrepared() {
    return SlimError::failure("The app or its folder changed after the copy was made",
                              std::error_code(ESTALE, std::generic_category()));
}

// The line when the helper cannot be used: which program, and where.
SlimError missingHelper(const std::string& place) {
    return SlimError::of(SlimError::Kind::system,
                         std::string("Apps installed for all users are slimmed by ") + RootSlimming::programName +
                             ", which must be installed for all users at " + place +
                             " (it and every folder above it owned by root and writable by nobody else), so the "
                             "app was left as it was.");
}

// Whether the app's place holds a slimmed copy of the prepared app: a real
// folder that is not the original, in which every file the plan thins is
// there and carries no Intel code.
bool holdsSlimCopy(const std::string& app, const Slimmer::Prepared& item) {
    struct stat status {};
    if (::lstat(app.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || holds(app, item.original)) return false;
    if (item.plan.files.empty()) return false;
    for (const SlimFile& file : item.plan.files) {
        const std::string path = appendingPath(app, file.relativePath);
        struct stat fileStatus {};
        if (::lstat(path.c_str(), &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode)) return false;
        const auto families = MachO::families(path);
        if (families.empty() || families.count(CPUFamily::intel)) return false;
    }
    return true;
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
    std::list<Prepared> relocated; // copies whose carrier was found under another name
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
        intent.pending =
            SlimIntent{SlimIntent::Step::replacing,  item.workspace, item.original, slimIdentityOf(item.clone),
                       slimIdentityOf(item.carrier), item.clone};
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
        const std::string name = lastComponent(app);
        // The app is reached through its folder held open, and that folder
        // must be the one it lay in when the copy was made: a folder renamed
        // or swapped for a link since then sends nothing else to the Trash.
        const platform::Descriptor folder = fixedFolder(deletingLastComponent(app), item.folder);
        const platform::Descriptor work = fixedFolder(item.workspace, slimIdentityOf(item.workspace));
        if (!folder || !work || !holds(app, item.original)) {
            giveUp(item, changedSincePrepared());
            continue;
        }
        const SlimRecord intent = intentFor(item, std::nullopt);
        if (!writeIntents({intent})) {
            giveUp(item, historyFailure);
            continue;
        }
        reach("replacing");
        if (auto error = platform::exchangePathsAt(work.get(), name, folder.get(), name)) {
            giveUp(item, SlimError::failure("Cannot swap the slimmed copy into place", error));
            continue;
        }
        reach("exchanged");
        if (!holds(item.clone, item.original)) {
            // Something else took the app's name meanwhile: it goes back.
            platform::exchangePathsAt(work.get(), name, folder.get(), name);
            giveUp(item, changedSincePrepared());
            continue;
        }
        if (auto error = platform::moveWithoutReplacing(item.clone, item.backup)) {
            if (platform::exchangePathsAt(work.get(), name, folder.get(), name))
                stranded(item, item.clone);
            else
                giveUp(item, SlimError::failure("Cannot put the original aside", error));
            continue;
        }
        reach("originalAside");
        replaced.push_back({&item, std::nullopt, intent});
    }

    if (!passwordGroup.empty()) {
        // The user's process only planned these: the helper makes each copy
        // itself, as the administrator, from the original. The history says
        // where the helper will hold things before it runs.
        const auto helper = trustedHelper();
        std::map<const Prepared*, SlimRecord> intents;
        std::vector<RootSlimming::Request> requests;
        for (const Prepared* item : passwordGroup) {
            const std::string app = cleanPath(item->plan.app.url);
            struct stat status {};
            const auto& carrier = item->carrierIdentity;
            if (!helper || !item->original || !item->folder || !carrier || ::lstat(app.c_str(), &status) != 0) continue;
            RootSlimming::Request request;
            request.kind = RootSlimming::Request::Kind::slim;
            request.folder = resolved(deletingLastComponent(app));
            request.folderIdentity = *item->folder;
            request.name = lastComponent(app);
            request.app = *item->original;
            request.staging = RootSlimming::stagingPrefix + RootScript::freshUUID();
            request.originalPlace = resolved(item->carrier);
            request.originalPlaceIdentity = *carrier;
            request.files = item->plan.files;
            // Shown, never trusted: the helper keeps the owner in its own record.
            SlimRecord intent = intentFor(*item, std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid));
            intent.pending->copy.reset(); // made by the helper: known once it is in place
            intent.pending->clone.clear();
            intent.pending->staging = appendingPath(request.folder, request.staging);
            intents[item] = intent;
            requests.push_back(std::move(request));
        }
        std::vector<SlimRecord> written;
        for (const auto& [item, intent] : intents) written.push_back(intent);
        const bool intentsWritten = written.empty() || writeIntents(written);
        std::optional<PrivilegeError> failure;
        if (!requests.empty() && intentsWritten) {
            reach("scriptStarting");
            failure = runHelper(*helper, RootSlimming::encode(requests),
                                "Brightnook needs to replace apps installed for all users.");
            reach("scriptDone");
        }
        const SlimError notReplaced = !helper ? missingHelper(helperPlace())
            : !intentsWritten                 ? historyFailure
            : failure && failure->kind == PrivilegeError::Kind::cancelled
            ? SlimError::of(SlimError::Kind::cancelled)
            : SlimError::of(SlimError::Kind::notReplaced, failure ? failure->text : std::string());
        for (const Prepared* item : passwordGroup) {
            const std::string app = cleanPath(item->plan.app.url);
            const auto intent = intents.find(item);
            if (!intentsWritten || intent == intents.end()) {
                giveUp(*item, notReplaced);
                continue;
            }
            const std::string& staging = intent->second.pending->staging;
            const bool staged = exists(staging);
            // The empty carrier still where it was made: the helper put no
            // original in it (another slim of the app may have gone first).
            const bool carrierStayed = holds(item->carrier, item->carrierIdentity);
            std::optional<std::string> trashed; // the carrier, found already in the Trash
            if (!staged && exists(app) && !holds(app, item->original) && !holds(item->carrier, item->carrierIdentity)) {
                // The app was replaced, but the carrier's name no longer
                // names it: the original is recorded where the carrier is now,
                // in the work folder or the folder that holds it (and sent
                // to the Trash from there), or in the Trash.
                auto moved = findIn(item->workspace, *item->carrierIdentity);
                if (!moved) moved = findIn(deletingLastComponent(item->workspace), *item->carrierIdentity);
                if (!moved) {
                    trashed = findTrashed(item->carrier, lastComponent(item->carrier), *item->carrierIdentity);
                    moved = trashed;
                }
                if (moved) {
                    Prepared found = *item;
                    found.carrier = *moved;
                    found.backup = appendingPath(*moved, lastComponent(item->backup));
                    relocated.push_back(std::move(found));
                    intent->second.carrier = relocated.back().carrier;
                    intent->second.backup = relocated.back().backup;
                    item = &relocated.back();
                }
            }
            const bool backupThere = holds(item->backup, item->original);
            // The helper's word that all went well counts; without it, what
            // the disk says.
            const bool helperDone = !failure;
            // The app is slim and its original no longer where it was set
            // aside (or already in the Trash): recorded as it stands, the
            // work folder holding nothing more.
            const auto recordAsItStands = [&](const std::string& carrier, std::optional<SlimError> note) {
                SlimRecord record = recordOf(intent->second, carrier);
                const std::int64_t gained =
                    platform::allocatedBytesOfTree(record.backup) - platform::allocatedBytesOfTree(app);
                if (gained > 0 && exists(record.backup)) record.savedBytes = gained;
                history().update([&](std::vector<SlimRecord>& entries) {
                    if (SlimRecord* entry = entryOf(entries, item->workspace))
                        *entry = record;
                    else
                        entries.insert(entries.begin(), record);
                });
                platform::removeTreeOnOneVolume(item->workspace);
                outcomes.push_back({item->plan, std::move(record), std::move(note)});
            };
            if (!staged && backupThere && trashed) {
                recordAsItStands(*trashed, std::nullopt);
            } else if (!staged && !backupThere && !carrierStayed && holdsSlimCopy(app, *item)) {
                recordAsItStands(
                    item->carrier,
                    SlimError::of(SlimError::Kind::system,
                                  "The app was slimmed, but its original was moved away from " + item->carrier +
                                      " before it could go to the Trash, so it cannot be put back from "
                                      "here."));
            } else if (backupThere && !staged && (helperDone || (exists(app) && !holds(app, item->original)))) {
                SlimRecord done = intent->second;
                // What the volume gained, now that both lie on it.
                const std::int64_t gained =
                    platform::allocatedBytesOfTree(item->backup) - platform::allocatedBytesOfTree(app);
                if (gained > 0) done.savedBytes = gained;
                replaced.push_back({item, done.rootOwner, done});
            } else if (!staged && !backupThere) {
                giveUp(*item, notReplaced); // the helper moved nothing
            } else if (holds(app, item->original)) {
                // The helper left its folder behind: the entry stays for the
                // next start to settle.
                outcomes.push_back({item->plan, std::nullopt, notReplaced});
            } else if (backupThere) {
                stranded(*item, item->backup);
            } else if (const auto said = helperLineAbout(failure, lastComponent(app))) {
                // The helper said where things are (its folder may hold
                // something it did not make, which stays for the administrator).
                outcomes.push_back({item->plan, std::nullopt, SlimError::failure(*said, {})});
            } else {
                // The helper holds the original in its own folder, which the
                // next start settles into the Trash.
                outcomes.push_back({item->plan, std::nullopt, SlimError::of(SlimError::Kind::heldAside)});
            }
        }
    }

    for (const Replaced& done : replaced) {
        const Prepared& item = *done.prepared;
        reach("trashing");
        auto trashed = toTrash(item.carrier);
        SlimRecord record;
        std::optional<SlimError> note;
        // The carrier left the work folder before it could go to the Trash:
        // the record follows it where the disk shows it, and never names the
        // place it left.
        std::optional<std::string> inTrash, nowhere;
        if (!trashed && item.carrierIdentity && !holds(item.carrier, item.carrierIdentity)) {
            auto moved = findIn(item.workspace, *item.carrierIdentity);
            if (!moved) moved = findIn(deletingLastComponent(item.workspace), *item.carrierIdentity);
            if (moved)
                trashed = toTrash(*moved);
            else if (!(inTrash = findTrashed(item.carrier, lastComponent(item.carrier), *item.carrierIdentity)))
                nowhere = item.carrier;
        }
        if (inTrash) {
            platform::removeTreeOnOneVolume(item.workspace);
            record = recordOf(done.intent, *inTrash);
        } else if (nowhere) {
            // Recorded as slimmed, with nothing to put back from here; the
            // line says where the original was.
            platform::removeTreeOnOneVolume(item.workspace);
            record = recordOf(done.intent, item.carrier);
            note = SlimError::of(SlimError::Kind::system,
                                 "The app was slimmed, but its original was moved away from " + item.carrier +
                                     " before it could go to the Trash, so it cannot be put back from here.");
        } else if (trashed) {
            reach("trashed");
            platform::removeTreeOnOneVolume(item.workspace);
            record = recordOf(done.intent, trashed->location);
            record.carrierIdentity = slimIdentityOf(trashed->identity);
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
        if (!trashed && !inTrash && !nowhere && !recorded) {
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

SlimResult<Slimmer::Restored> Slimmer::restore(const SlimRecord& given) const {
    SlimRecord record = given;
    const auto originalThere = [&] {
        return exists(record.backup) &&
            (!record.carrier || !record.carrierIdentity || holds(*record.carrier, record.carrierIdentity));
    };
    if (!originalThere()) {
        // The history follows the disk: an original the Trash keeps under
        // another name is put back from there, and the history says so.
        if (given.carrier && given.carrierIdentity)
            if (const auto found = findTrashed(*given.carrier, lastComponent(*given.carrier), *given.carrierIdentity)) {
                record.carrier = *found;
                record.backup = appendingPath(*found, lastComponent(given.backup));
                history().update([&](std::vector<SlimRecord>& entries) {
                    for (SlimRecord& entry : entries)
                        if (entry == given) entry = record;
                });
            }
        if (!originalThere()) {
            // An original left outside the Trash and moved away since: where
            // it is now is not known here.
            const bool leftOutside = given.carrier &&
                (paths_.trashOverride ? !isInside(*given.carrier, *paths_.trashOverride)
                                      : !platform::Trash::infoFileFor(*given.carrier));
            if (leftOutside)
                return SlimError::of(SlimError::Kind::system,
                                     "The original is no longer in " + *given.carrier +
                                         ", where it was left, so it cannot be put back from here.");
            return SlimError::of(SlimError::Kind::backupMissing);
        }
    }
    const std::string app = cleanPath(record.appURL);

    // The history says a restore is under way before anything moves.
    const auto isThisRecord = [&](const SlimRecord& entry) {
        return !entry.pending && entry.appURL == record.appURL && entry.backup == record.backup;
    };
    // Where the helper will hold things, for an app installed for all users:
    // named in the history with the work folder, before the helper makes it.
    const std::string staging = record.rootOwner
        ? appendingPath(resolved(deletingLastComponent(app)), RootSlimming::stagingPrefix + RootScript::freshUUID())
        : std::string();
    auto work = beginWork(
        app,
        [&](std::vector<SlimRecord>& entries, const std::string& workspace, const std::optional<SlimIdentity>& made) {
            SlimRecord intent = record;
            intent.pending = SlimIntent{SlimIntent::Step::restoring, workspace, slimIdentityOf(record.backup),
                                        slimIdentityOf(app),         {},        {}};
            intent.pending->workFolder = made;
            intent.pending->staging = staging;
            const auto it = std::find_if(entries.begin(), entries.end(), isThisRecord);
            if (it != entries.end())
                *it = intent;
            else
                entries.push_back(intent);
        });
    if (!work) return work.error();
    reach("restoring");
    auto result = restoreFrom(record, *work, staging);
    if (result && record.carrier) forgetTrashed(paths_, *record.carrier);
    // Done: the record goes. Taken back: the record stands again, unless the
    // original is not where it says; the pending entry then waits for the
    // next start. So it does while the helper's folder or the slimmed copy
    // outside the Trash is left: the next start clears them.
    const bool waiting = exists(staging) || (result && !result->inTrash);
    const bool recordStands = !result && exists(record.backup);
    // The entry left waiting is no longer this process's step: the next
    // settling, wherever it runs, clears it.
    history().update(
        [&](std::vector<SlimRecord>& entries) {
            if (waiting) {
                if (result) std::erase(entries, record);
                for (SlimRecord& entry : entries)
                    if (entry.pending && entry.pending->workspace == *work) entry.pending->owner.clear();
                return;
            }
            for (SlimRecord& entry : entries)
                if (entry.pending && entry.pending->workspace == *work && (result || recordStands)) entry = record;
            if (result) std::erase(entries, record);
        },
        !waiting);
    return result;
}

SlimResult<Slimmer::Restored> Slimmer::restoreFrom(const SlimRecord& record, const std::string& workspace,
                                                   const std::string& staging) const {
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
        // The helper takes the original into a folder of its own beside the
        // app, where the user can no longer swap it, and puts back only a
        // real folder of the recorded owner; it deletes nothing.
        const auto helper = trustedHelper();
        if (!helper) {
            recover();
            return missingHelper(helperPlace());
        }
        const std::string folder = deletingLastComponent(staging);
        RootSlimming::Request request;
        request.kind = RootSlimming::Request::Kind::restore;
        request.folder = folder;
        request.name = bundleName;
        request.staging = lastComponent(staging);
        request.originalPlace = resolved(holding);
        request.copyPlace = resolved(withoutFolder);
        const auto folderIdentity = slimIdentityOf(folder), slimIdentity = slimIdentityOf(app),
                   holdingIdentity = slimIdentityOf(holding), original = slimIdentityOf(originalSpot),
                   withoutIdentity = slimIdentityOf(withoutFolder);
        std::optional<PrivilegeError> failure;
        if (folderIdentity && slimIdentity && holdingIdentity && original && withoutIdentity) {
            request.folderIdentity = *folderIdentity;
            request.app = *slimIdentity;
            request.originalPlaceIdentity = *holdingIdentity;
            request.original = *original;
            request.copyPlaceIdentity = *withoutIdentity;
            failure = runHelper(*helper, RootSlimming::encode({request}),
                                "Brightnook needs to put back an app installed for all users.");
        } else {
            failure = PrivilegeError::failed("The app or its original cannot be read.");
        }
        reach("putBack");
        // What the disk says counts, whatever the run reported.
        if (!holds(app, original)) {
            // The original is not back: what the helper still holds waits for
            // the next start, else everything goes back as it was.
            if (!exists(staging)) recover();
            if (failure && failure->kind == PrivilegeError::Kind::cancelled)
                return SlimError::of(SlimError::Kind::cancelled);
            return SlimError::of(
                SlimError::Kind::system,
                "The original could not be put back" + (failure ? ": " + failure->description() : std::string(".")));
        }
        if (exists(staging))
            return Restored{appendingPath(staging, bundleName), false}; // the app is back; the copy waits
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
    // A copy the helper made is known by where the original went.
    const bool slimInPlace = intent.copy ? holds(app, intent.copy) : !intent.staging.empty() && exists(app);
    if (!slimInPlace) {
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
        // The slimmed copy goes to the Trash, or, when the Trash takes
        // nothing, away for good: the original is back.
        if (exists(withoutFolder) && !remover.trash(withoutFolder) && platform::removeTreeOnOneVolume(withoutFolder)) {
            keep.push_back(entry);
            return;
        }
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

void Slimmer::settleStaging(const std::vector<SlimRecord>& entries) const {
    const SlimHistory history = this->history();
    std::vector<RootSlimming::Request> requests;
    for (const SlimRecord& entry : entries) {
        if (!entry.pending || entry.pending->staging.empty() || !exists(entry.pending->staging)) continue;
        // The helper of a process that still runs may be at work there, and
        // so may a helper that outlived its process; and what the helper
        // holds goes only into a work folder this engine made.
        if (history.isClaimed(entry.pending->owner) || RootSlimming::helperHolds(entry.pending->workspace)) continue;
        const SlimIntent& intent = *entry.pending;
        const std::string app = cleanPath(entry.appURL);
        if (!isOwnWorkFolder(intent, app)) continue;
        const std::string bundleName = lastComponent(app);
        const bool restoring = intent.step == SlimIntent::Step::restoring;
        RootSlimming::Request request;
        request.kind = RootSlimming::Request::Kind::settle;
        request.folder = deletingLastComponent(intent.staging);
        request.name = bundleName;
        request.staging = lastComponent(intent.staging);
        // Where what the helper holds goes: a slimming's original to its
        // carrier, a restore's original back to where it was taken from and
        // its slimmed copy to the folder made for it (named as the restore
        // names them).
        request.originalPlace = restoring
            ? appendingPath(intent.workspace, entry.carrier ? lastComponent(*entry.carrier) : "Original")
            : entry.carrier.value_or(deletingLastComponent(entry.backup));
        request.copyPlace =
            appendingPath(intent.workspace, fittingName(entry.appName, " (without Intel code)", intent.workspace));
        ::mkdir(request.originalPlace.c_str(), 0700);
        if (restoring) ::mkdir(request.copyPlace.c_str(), 0700);
        request.originalPlace = resolved(request.originalPlace);
        request.copyPlace = resolved(request.copyPlace);
        const auto folder = slimIdentityOf(request.folder), originalPlace = slimIdentityOf(request.originalPlace);
        if (!folder || !originalPlace || !intent.original) continue;
        request.folderIdentity = *folder;
        request.originalPlaceIdentity = *originalPlace;
        request.original = *intent.original;
        request.copy = intent.copy;
        if (const auto copyPlace = slimIdentityOf(request.copyPlace)) request.copyPlaceIdentity = *copyPlace;
        requests.push_back(std::move(request));
    }
    if (requests.empty()) return;
    // Without the helper, or with the prompt declined, it waits for another start.
    if (const auto helper = trustedHelper())
        runHelper(*helper, RootSlimming::encode(requests),
                  "Brightnook needs to finish slimming apps installed for all users.");
}

void Slimmer::recordReturned(std::vector<SlimRecord>& entries, std::int64_t& slimmed) const {
    if (history().holdsUnknownEntries()) return;
    std::set<std::string> named;
    for (const SlimRecord& entry : entries) {
        if (entry.pending) named.insert(cleanPath(entry.pending->workspace));
        if (entry.carrier) named.insert(deletingLastComponent(cleanPath(*entry.carrier)));
    }
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(paths_.supportDirectory(), error)) {
        const std::string work = cleanPath(item.path().string());
        const std::string note = appendingPath(work, RootSlimming::returnedNote);
        struct stat status {};
        if (!isWorkName(lastComponent(work)) || named.count(work) || ::lstat(work.c_str(), &status) != 0 ||
            !S_ISDIR(status.st_mode) || ::lstat(note.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size > 8192 || RootSlimming::helperHolds(work))
            continue;
        std::string app = platform::readRegularFile(note, 8192, false).value_or("");
        if (const auto end = app.find('\n'); end != std::string::npos) app.resize(end);
        app = cleanPath(app);
        const std::string bundle = lastComponent(app);
        if (app.empty() || app[0] != '/' || !bundle.ends_with(".app") || bundle.size() <= 4) continue;
        // The carrier: the folder in the work folder that holds the original.
        std::optional<std::string> carrier;
        for (const auto& inner : std::filesystem::directory_iterator(work, error)) {
            struct stat held {};
            const std::string original = appendingPath(cleanPath(inner.path().string()), bundle);
            if (::lstat(original.c_str(), &held) == 0 && S_ISDIR(held.st_mode))
                carrier = cleanPath(inner.path().string());
        }
        struct stat original {};
        if (!carrier || ::lstat(appendingPath(*carrier, bundle).c_str(), &original) != 0) continue;
        SlimRecord record;
        record.appName = bundle.substr(0, bundle.size() - 4);
        record.appURL = app;
        record.date = now();
        record.rootOwner = std::to_string(original.st_uid) + ":" + std::to_string(original.st_gid);
        const std::int64_t gained =
            platform::allocatedBytesOfTree(appendingPath(*carrier, bundle)) - platform::allocatedBytesOfTree(app);
        record.savedBytes = gained > 0 ? gained : 0;
        if (const auto trashed = toTrash(*carrier)) {
            record.carrier = trashed->location;
            record.carrierIdentity = slimIdentityOf(trashed->identity);
            ::unlink(note.c_str());
            ::rmdir(work.c_str());
        } else {
            // Refused by the Trash: recorded where it lies.
            record.carrier = *carrier;
            record.carrierIdentity = slimIdentityOf(*carrier);
        }
        record.backup = appendingPath(*record.carrier, bundle);
        entries.insert(entries.begin(), record);
        slimmed += record.savedBytes;
    }
}

std::int64_t Slimmer::settlePending() const {
    std::int64_t slimmed = 0;
    const SlimHistory history = this->history();
    history.update([&](std::vector<SlimRecord>& entries) {
        // What the helper holds beside an app goes where it belongs first,
        // through the helper itself (the folder is root's); an entry whose
        // helper folder is still there waits as it is.
        settleStaging(entries);
        std::vector<SlimRecord> keep;
        // The work folders of the steps settled here, held locked meanwhile:
        // no helper starts on one of them until it is settled.
        std::map<std::string, platform::Descriptor> settling;
        for (SlimRecord& entry : entries) {
            // A step of a process that still runs is its own to finish, and
            // one whose helper still runs (it holds the work folder locked,
            // though its process may be gone) is the helper's.
            platform::Descriptor work;
            if (!entry.pending || history.isClaimed(entry.pending->owner) ||
                (!entry.pending->staging.empty() && exists(entry.pending->staging)) ||
                (!settling.count(entry.pending->workspace) &&
                 RootSlimming::helperHolds(entry.pending->workspace, &work))) {
                keep.push_back(entry);
                continue;
            }
            if (work) settling[entry.pending->workspace] = std::move(work);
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
        // Originals the helper handed back where their work folder had gone.
        recordReturned(entries, slimmed);

        history.dropEndedClaims();
        sweepWorkFolders(entries);
    });
    return slimmed;
}

} // namespace brightnook
