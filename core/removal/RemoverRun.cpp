// The removal run: safety checks, direct moves of what the user may move, one
// administrator script for the protected items, then the leftovers.
#include "core/removal/Remover.h"

#include "core/foundation/RemovalSafety.h"
#include "core/inventory/AppleNames.h"
#include "core/platform/Process.h"
#include "core/platform/Trash.h"
#include "core/removal/RemoverSupport.h"
#include "core/removal/RootScript.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {

using namespace removal_detail;

namespace {

constexpr const char* notMovedReason = "The item could not be moved.";

// Why an item that needed the administrator was not staged.
std::string unstagedReason(const std::map<std::string, std::string>& refused, const std::string& path,
                           const std::string& stagingMessage) {
    auto found = refused.find(path);
    if (found != refused.end()) return found->second;
    return onReadOnlyVolume(path) ? readOnlyReason : stagingMessage;
}

} // namespace

// The report of one run: every failure and every moved item, each delivered
// as its event at once, in order.
class Remover::RunLog {
public:
    explicit RunLog(const EventHandler& onEvent) : onEvent_(onEvent) {}

    void fail(const std::string& url, std::string reason) {
        report.failures.push_back(RemovalFailure{url, std::move(reason)});
        if (onEvent_) onEvent_(RemovalEvent::failed(report.failures.back()));
    }

    void done(RemovalRecord record, const InstalledApp* app) {
        report.records.push_back(std::move(record));
        if (app) {
            report.removedApps.push_back(*app);
            if (onEvent_) onEvent_(RemovalEvent::appRemoved(*app));
        }
        if (onEvent_) onEvent_(RemovalEvent::itemRemoved(report.records.back()));
    }

    // The record of an item that reached the Trash in its carrier.
    void carried(const StagedItem& staged, const std::string& original, const InstalledApp* app) {
        done(RemovalRecord{original, staged.location, staged.size, staged.carrier, staged.carrierIdentity,
                           staged.carried},
             app);
    }

    RemovalReport report;

private:
    const EventHandler& onEvent_;
};

void Remover::stopUserJobs(const std::vector<Leftover>& leftovers) const {
    if (paths_.trashOverride) return;
    std::string user = std::to_string(::getuid());
    for (const auto& leftover : leftovers) {
        if (!leftover.launchLabel || leftover.isSystemJob) continue;
        // A missing or failing program changes nothing: the move goes ahead.
        platform::runProcess(environment_.launchControl, {"bootout", "gui/" + user + "/" + *leftover.launchLabel});
    }
}

// Safety checks, against the locations of every app of the batch. Each item
// that passes is noted with its identity: staging moves only that very item.
std::vector<RemovalRequest> Remover::checkSafety(const std::vector<RemovalRequest>& requests, RunLog& log,
                                                 CheckedItems& checked) const {
    std::vector<std::string> batchApps;
    for (const auto& request : requests) batchApps.push_back(request.app.url);
    auto passed = [&](const std::string& path) {
        if (auto identity = platform::identityOf(path)) checked[path] = itemIdentity(*identity);
    };
    std::vector<RemovalRequest> accepted;
    for (const auto& request : requests) {
        if (auto refusal = RemovalSafety::check(request.app.url, paths_, batchApps, false)) {
            log.fail(request.app.url, RemovalSafety::description(*refusal));
            continue;
        }
        passed(request.app.url);
        bool ownerIsApple = AppleNames::isApple(request.app.bundleID) && request.app.isSignedByApple;
        RemovalRequest kept{request.app, request.appSize, {}};
        for (const auto& leftover : request.leftovers) {
            if (auto refusal = RemovalSafety::check(leftover.url, paths_, batchApps, ownerIsApple)) {
                log.fail(leftover.url, RemovalSafety::description(*refusal));
            } else {
                passed(leftover.url);
                kept.leftovers.push_back(leftover);
            }
        }
        accepted.push_back(std::move(kept));
    }
    return accepted;
}

// Apps the user may move go to the Trash before any prompt; a request whose
// app cannot is dropped with its leftovers.
std::vector<RemovalRequest> Remover::trashAppsTheUserMayMove(std::vector<RemovalRequest> accepted,
                                                             const std::set<std::string>& privilegedApps,
                                                             RunLog& log) const {
    std::vector<RemovalRequest> remaining;
    for (auto& request : accepted) {
        if (!privilegedApps.count(request.app.url)) {
            const std::int64_t size = sizeAtMove(request.app.url, request.appSize);
            auto moved = trashKeepingNotesFolder(request.app.url);
            if (!moved) {
                log.fail(request.app.url, moved.error().description);
                continue;
            }
            log.done(RemovalRecord{request.app.url, moved->location, size, std::nullopt, moved->identity, std::nullopt},
                     &request.app);
        }
        remaining.push_back(std::move(request));
    }
    return remaining;
}

// A request's leftovers, innermost first: the staged ones are already in the
// Trash, the others go there now.
void Remover::removeLeftovers(const RemovalRequest& request, Staging& staging, const std::string& stagingMessage,
                              RunLog& log) const {
    std::vector<const Leftover*> ordered;
    for (const auto& leftover : request.leftovers) ordered.push_back(&leftover);
    std::stable_sort(ordered.begin(), ordered.end(), [](const Leftover* a, const Leftover* b) {
        return characterCount(cleanPath(a->url)) > characterCount(cleanPath(b->url));
    });
    for (const Leftover* leftover : ordered) {
        auto entry = staging.items.find(leftover->url);
        if (entry != staging.items.end()) {
            StagedItem staged = entry->second;
            staging.items.erase(entry);
            log.carried(staged, leftover->url, nullptr);
            continue;
        }
        if (needsPrivileges(leftover->url)) {
            log.fail(leftover->url, unstagedReason(staging.refused, leftover->url, stagingMessage));
            continue;
        }
        if (!existsOrIsLink(leftover->url)) continue;
        const std::int64_t size = sizeAtMove(leftover->url, leftover->size);
        auto moved = trashKeepingNotesFolder(leftover->url);
        if (!moved) {
            log.fail(leftover->url, moved.error().description);
            continue;
        }
        log.done(RemovalRecord{leftover->url, moved->location, size, std::nullopt, moved->identity, std::nullopt},
                 nullptr);
    }
}

RemovalReport Remover::remove(const std::vector<RemovalRequest>& requests, const EventHandler& onEvent) const {
    settleNotes();
    RunLog log(onEvent);
    CheckedItems checked;
    std::vector<RemovalRequest> accepted = checkSafety(requests, log, checked);

    // Which apps need the administrator, decided before anything moves.
    std::set<std::string> privilegedApps;
    for (const auto& request : accepted)
        if (needsPrivileges(request.app.url)) privilegedApps.insert(request.app.url);

    std::vector<RemovalRequest> remaining = trashAppsTheUserMayMove(std::move(accepted), privilegedApps, log);

    // One administrator script for everything protected: it moves each item
    // into a carrier that already waits in the Trash.
    Staging staging = stagePrivilegedItems(remaining, checked);
    const std::string stagingMessage = staging.error ? staging.error->description : notMovedReason;

    for (const auto& request : remaining) {
        if (privilegedApps.count(request.app.url)) {
            auto entry = staging.items.find(request.app.url);
            if (entry == staging.items.end()) {
                log.fail(request.app.url, unstagedReason(staging.refused, request.app.url, stagingMessage));
                continue; // its leftovers stay where they are
            }
            StagedItem staged = entry->second;
            staging.items.erase(entry);
            log.carried(staged, request.app.url, &request.app);
        }
        stopUserJobs(request.leftovers);
        removeLeftovers(request, staging, stagingMessage, log);
    }

    // Every staged item is claimed above; should one not be, it is in the Trash
    // all the same, and its record lets it come back.
    for (const auto& [key, staged] : staging.items) log.carried(staged, key, nullptr);
    tidyTrashNotes(notesFolder());
    return std::move(log.report);
}

} // namespace brightnook
