// The removal run: safety checks, direct moves, one administrator script for the
// protected items, then every carrier and leftover to the Trash.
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

}  // namespace

void Remover::stopUserJobs(const std::vector<Leftover>& leftovers) const {
    if (paths_.trashOverride) return;
    std::string user = std::to_string(::getuid());
    for (const auto& leftover : leftovers) {
        if (!leftover.launchLabel || leftover.isSystemJob) continue;
        // A missing or failing program changes nothing: the move goes ahead.
        platform::runProcess(environment_.launchControl, {"bootout", "gui/" + user + "/" + *leftover.launchLabel});
    }
}

RemovalReport Remover::remove(const std::vector<RemovalRequest>& requests, const EventHandler& onEvent) const {
    RemovalReport report;
    auto fail = [&](const std::string& url, std::string reason) {
        report.failures.push_back(RemovalFailure{url, std::move(reason)});
        if (onEvent) onEvent(RemovalEvent::failed(report.failures.back()));
    };
    auto done = [&](RemovalRecord record, const InstalledApp* app) {
        report.records.push_back(std::move(record));
        if (app) {
            report.removedApps.push_back(*app);
            if (onEvent) onEvent(RemovalEvent::appRemoved(*app));
        }
        if (onEvent) onEvent(RemovalEvent::itemRemoved(report.records.back()));
    };

    // 1. Safety checks, against the locations of every app of the batch.
    std::vector<std::string> batchApps;
    for (const auto& request : requests) batchApps.push_back(request.app.url);
    std::vector<RemovalRequest> accepted;
    // Which item each path named when the rules passed it: staging moves only that item.
    CheckedItems checked;
    auto passed = [&](const std::string& path) {
        if (auto identity = platform::identityOf(path))
            checked[path] = ItemIdentity{identity->device, identity->inode, identity->birth};
    };
    for (const auto& request : requests) {
        if (auto refusal = RemovalSafety::check(request.app.url, paths_, batchApps, false)) {
            fail(request.app.url, RemovalSafety::description(*refusal));
            continue;
        }
        passed(request.app.url);
        bool ownerIsApple = AppleNames::isApple(request.app.bundleID) && request.app.isSignedByApple;
        RemovalRequest kept{request.app, request.appSize, {}};
        for (const auto& leftover : request.leftovers) {
            if (auto refusal = RemovalSafety::check(leftover.url, paths_, batchApps, ownerIsApple)) {
                fail(leftover.url, RemovalSafety::description(*refusal));
            } else {
                passed(leftover.url);
                kept.leftovers.push_back(leftover);
            }
        }
        accepted.push_back(std::move(kept));
    }

    // 2. Which apps need the administrator, decided before anything moves.
    std::set<std::string> privilegedApps;
    for (const auto& request : accepted)
        if (needsPrivileges(request.app.url)) privilegedApps.insert(request.app.url);

    // 3. Apps the user may move go to the Trash before any prompt.
    std::vector<RemovalRequest> remaining;
    for (auto& request : accepted) {
        if (!privilegedApps.count(request.app.url)) {
            auto moved = trash(request.app.url);
            if (!moved) {
                fail(request.app.url, moved.error().description);
                continue;
            }
            done(RemovalRecord{request.app.url, moved->location, request.appSize, std::nullopt, moved->identity, std::nullopt},
                 &request.app);
        }
        remaining.push_back(std::move(request));
    }

    // 4. One administrator script for everything protected: it moves each item
    // into a carrier that already waits in the Trash.
    Staging staging = stagePrivilegedItems(remaining, checked);
    std::string stagingMessage = staging.error ? staging.error->description : notMovedReason;
    auto unstagedReason = [&](const std::string& path) {
        auto refused = staging.refused.find(path);
        return refused != staging.refused.end() ? refused->second : stagingMessage;
    };
    auto carriedRecord = [](const StagedItem& staged, const std::string& original, std::int64_t size) {
        return RemovalRecord{original, staged.location, size, staged.carrier, staged.carrierIdentity, staged.carried};
    };

    // 5. Each remaining request: its app, then its leftovers, innermost first.
    for (const auto& request : remaining) {
        if (privilegedApps.count(request.app.url)) {
            auto entry = staging.items.find(request.app.url);
            if (entry == staging.items.end()) {
                fail(request.app.url, unstagedReason(request.app.url));
                continue;
            }
            StagedItem staged = entry->second;
            staging.items.erase(entry);
            done(carriedRecord(staged, request.app.url, request.appSize), &request.app);
        }
        stopUserJobs(request.leftovers);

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
                done(carriedRecord(staged, leftover->url, leftover->size), nullptr);
                continue;
            }
            if (needsPrivileges(leftover->url)) {
                fail(leftover->url, unstagedReason(leftover->url));
                continue;
            }
            if (!existsOrIsLink(leftover->url)) continue;
            auto moved = trash(leftover->url);
            if (!moved) {
                fail(leftover->url, moved.error().description);
                continue;
            }
            done(RemovalRecord{leftover->url, moved->location, leftover->size, std::nullopt, moved->identity, std::nullopt}, nullptr);
        }
    }

    // Every staged item is claimed above; should one not be, it is in the Trash
    // all the same, and its record lets it come back.
    for (const auto& [key, staged] : staging.items) done(carriedRecord(staged, key, 0), nullptr);
    return report;
}

}  // namespace brightnook
