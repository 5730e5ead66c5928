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

constexpr std::size_t nameLimit = 255;
constexpr std::string_view carrierSuffix = " (from Brightnook)";
constexpr const char* notMovedReason = "The item could not be moved.";

// "<name> (from Brightnook)", the name being an app's name without ".app". A name
// too long for the suffix is shortened in its name part, never cut into a UTF-8 sequence.
std::string carrierName(const std::string& itemName) {
    std::string name = itemName;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
    return platform::shortenedName(name, nameLimit - carrierSuffix.size()) + std::string(carrierSuffix);
}

// A program path as a shell word: plain paths stand as they are.
std::string programWord(const std::string& path) {
    bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
               c == '_' || c == '-';
    });
    return plain ? path : RootScript::quote(path);
}

}  // namespace

Remover::Staging Remover::stagePrivilegedItems(const std::vector<RemovalRequest>& requests) const {
    Staging staging;
    std::vector<std::string> madeFolders;  // UUID folders and carriers, for undoing a failed staging

    auto abandon = [&](RemovalError error) {
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) removeEmptyFolder(*it);
        staging.items.clear();
        staging.error = std::move(error);
        return staging;
    };

    // Builds the command for one item; nullopt when the item is left out (it lies on
    // another volume than the work folder, where the move would be a copy).
    auto command = [&](const std::string& item, const std::string& key,
                       const Leftover* leftover) -> Outcome<std::optional<std::string>> {
        auto parent = platform::resolvedPath(cleanPath(deletingLastComponent(item)));
        if (!parent) return RemovalError::fromCode({ENOENT, std::generic_category()});
        if (!staging.root) {
            auto folder = RootScript::makeFolder(paths_);
            if (!folder) return folder.error();
            staging.root = *folder;
        }
        std::string name = lastComponent(item);
        std::string source = appendingPath(*parent, name);
        struct stat itemStat {}, rootStat {};
        if (::lstat(source.c_str(), &itemStat) != 0 || ::stat(staging.root->c_str(), &rootStat) != 0 ||
            itemStat.st_dev != rootStat.st_dev)
            return std::optional<std::string>{};

        std::string uuidFolder = appendingPath(*staging.root, RootScript::freshUUID());
        if (::mkdir(uuidFolder.c_str(), 0777) != 0) return RemovalError::fromCode({errno, std::generic_category()});
        madeFolders.push_back(uuidFolder);
        std::string carrier = appendingPath(uuidFolder, carrierName(name));
        if (::mkdir(carrier.c_str(), 0777) != 0) return RemovalError::fromCode({errno, std::generic_category()});
        madeFolders.push_back(carrier);
        StagedItem staged{appendingPath(carrier, name), carrier, source, static_cast<std::uint64_t>(itemStat.st_dev),
                          static_cast<std::uint64_t>(itemStat.st_ino)};

        std::string text;
        if (leftover && leftover->launchLabel && leftover->isSystemJob) {
            // Stop the daemon before its files move; its outcome does not matter.
            text += programWord(environment_.launchControl) + " bootout " +
                    RootScript::quote("system/" + *leftover->launchLabel) + " 2>/dev/null; ";
        }
        text += "inside " + RootScript::quote(*parent) + " && move " + RootScript::quote(source) + " " +
                RootScript::quote(staged.location);
        staging.items[key] = std::move(staged);
        return std::optional<std::string>{std::move(text)};
    };

    std::vector<std::string> requestScripts;
    for (const auto& request : requests) {
        std::vector<std::string> commands;
        bool appStaged = false;
        if (needsPrivileges(request.app.url)) {
            // An app listed twice is moved by one command only: a second command would
            // overwrite its entry and leave the first carrier unclaimed in the work folder.
            if (staging.items.count(request.app.url)) continue;
            auto built = command(request.app.url, request.app.url, nullptr);
            if (!built) return abandon(built.error());
            // An app left out keeps its leftovers in place: nothing would claim them.
            if (!*built) continue;
            commands.push_back(**built);
            appStaged = true;
        }
        for (const auto& leftover : request.leftovers) {
            if (!needsPrivileges(leftover.url) || staging.items.count(leftover.url)) continue;
            auto built = command(leftover.url, leftover.url, &leftover);
            if (!built) return abandon(built.error());
            if (*built) commands.push_back(**built);
        }
        if (commands.empty()) continue;
        if (appStaged && commands.size() > 1) {
            // The request's leftovers move only when its app has moved.
            std::vector<std::string> rest(commands.begin() + 1, commands.end());
            requestScripts.push_back("{ " + commands.front() + "; } && { " + joined(rest, "; ") + "; }");
        } else {
            requestScripts.push_back(joined(commands, "; "));
        }
    }
    if (requestScripts.empty()) return staging;

    std::string script = std::string(RootScript::prelude) + joined(requestScripts, "; ");
    if (auto error = privileged_->run(script, "Brightnook needs to move protected items to the Trash.")) {
        staging.error = RemovalError{error->description(), {}};
    }

    // An item counts as moved only when it is in its carrier and gone from its place,
    // or when its carrier holds the very item (same device and inode: a rename, never
    // a copy) and something new already took its old place.
    for (auto it = staging.items.begin(); it != staging.items.end();) {
        struct stat moved {};
        const StagedItem& staged = it->second;
        bool inCarrier = ::lstat(staged.location.c_str(), &moved) == 0;
        bool sameItem = inCarrier && static_cast<std::uint64_t>(moved.st_dev) == staged.device &&
                        static_cast<std::uint64_t>(moved.st_ino) == staged.inode;
        if (inCarrier && (sameItem || !existsOrIsLink(staged.source))) {
            ++it;
            continue;
        }
        removeEmptyFolder(it->second.carrier);
        removeEmptyFolder(deletingLastComponent(it->second.carrier));
        it = staging.items.erase(it);
    }
    return staging;
}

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
    for (const auto& request : requests) {
        if (auto refusal = RemovalSafety::check(request.app.url, paths_, batchApps, false)) {
            fail(request.app.url, RemovalSafety::description(*refusal));
            continue;
        }
        bool ownerIsApple = AppleNames::isApple(request.app.bundleID) && request.app.isSignedByApple;
        RemovalRequest kept{request.app, request.appSize, {}};
        for (const auto& leftover : request.leftovers) {
            if (auto refusal = RemovalSafety::check(leftover.url, paths_, batchApps, ownerIsApple)) {
                fail(leftover.url, RemovalSafety::description(*refusal));
            } else {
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
            done(RemovalRecord{request.app.url, moved->location, request.appSize, std::nullopt, moved->identity},
                 &request.app);
        }
        remaining.push_back(std::move(request));
    }

    // 4. One administrator script for everything protected.
    Staging staging = stagePrivilegedItems(remaining);
    std::vector<std::string> carrierParents;
    for (const auto& [key, staged] : staging.items) carrierParents.push_back(deletingLastComponent(staged.carrier));
    std::string stagingMessage = staging.error ? staging.error->description : notMovedReason;

    // Carries a staged item's carrier to the Trash and makes its record.
    auto carry = [&](const StagedItem& staged, const std::string& original,
                     std::int64_t size) -> std::optional<RemovalRecord> {
        auto moved = trash(staged.carrier);
        if (!moved) return std::nullopt;
        return RemovalRecord{original, appendingPath(moved->location, lastComponent(staged.location)), size,
                             moved->location, moved->identity};
    };

    // 5. Each remaining request: its app, then its leftovers, innermost first.
    for (const auto& request : remaining) {
        bool appGone = true;
        if (privilegedApps.count(request.app.url)) {
            auto entry = staging.items.find(request.app.url);
            if (entry == staging.items.end()) {
                fail(request.app.url, stagingMessage);
                continue;
            }
            StagedItem staged = entry->second;
            staging.items.erase(entry);
            if (auto record = carry(staged, request.app.url, request.appSize)) {
                done(std::move(*record), &request.app);
            } else {
                fail(request.app.url, unreachedTrashReason(staged.location));
                appGone = false;
            }
        }
        if (appGone) stopUserJobs(request.leftovers);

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
                if (auto record = carry(staged, leftover->url, leftover->size)) {
                    done(std::move(*record), nullptr);
                } else {
                    fail(leftover->url, unreachedTrashReason(staged.location));
                }
                continue;
            }
            if (!appGone) continue;
            if (needsPrivileges(leftover->url)) {
                fail(leftover->url, stagingMessage);
                continue;
            }
            if (!existsOrIsLink(leftover->url)) continue;
            auto moved = trash(leftover->url);
            if (!moved) {
                fail(leftover->url, moved.error().description);
                continue;
            }
            done(RemovalRecord{leftover->url, moved->location, leftover->size, std::nullopt, moved->identity}, nullptr);
        }
    }

    // Every staged item is claimed above; should one not be, it is named, not stranded.
    for (const auto& [key, staged] : staging.items) fail(key, unreachedTrashReason(staged.location));

    // 7. Clean-up: only empty folders go; a carrier left behind keeps its folders.
    for (const auto& parent : carrierParents) removeEmptyFolder(parent);
    if (staging.root) removeEmptyFolder(*staging.root);
    return report;
}

}  // namespace brightnook
