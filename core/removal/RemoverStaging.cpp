// Staging protected items: every item that only the administrator may move gets
// a carrier folder in the Trash of its own volume, with its info file, before
// the one administrator script of the action moves the items into their
// carriers. A crash at any point leaves each item either in its place or in a
// Trash entry that names where it came from.
#include "core/removal/Remover.h"

#include "core/platform/Trash.h"
#include "core/removal/RemoverSupport.h"
#include "core/removal/RootScript.h"

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {

using namespace removal_detail;

namespace {

constexpr std::size_t nameLimit = 255;
constexpr std::string_view carrierSuffix = " (from Brightnook)";
constexpr const char* changedReason = "It changed while Brightnook was getting ready to move it.";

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

// A trash folder that does not exist yet and that the user may not make: the
// script makes it, fills it, and hands it to the user at its end.
struct MadeTrash {
    std::string flag;                 // shell variable set when the script made it
    std::set<std::string> names;      // carrier names given out in it
    std::vector<std::string> entries; // carriers and info files, for the hand-over
};

// How one item is to be prepared, or why it cannot be.
struct Prepared {
    std::optional<std::string> command;
    std::optional<std::string> refusal;  // the item stays where it is, for this reason
    std::optional<RemovalError> error;   // staging stops: nothing runs
};

}  // namespace

Remover::Staging Remover::stagePrivilegedItems(const std::vector<RemovalRequest>& requests,
                                               const CheckedItems& checked) const {
    Staging staging;
    std::map<std::string, StagedItem> prepared;
    std::map<std::string, MadeTrash> madeTrashes;  // by trash folder, in a stable order
    const platform::Trash trashes(homeTrash());

    // Takes back a carrier that holds nothing: the folder, then its info file or UUID folder.
    auto release = [](const StagedItem& staged) {
        removeEmptyFolder(staged.carrier);
        if (staged.inOverride) {
            removeEmptyFolder(deletingLastComponent(staged.carrier));
        } else if (!existsOrIsLink(staged.carrier)) {
            platform::Trash::forget(staged.carrier, staged.carrierOrigin);
        }
    };

    auto prepare = [&](const std::string& item, const Leftover* leftover) -> Prepared {
        std::string name = lastComponent(item);
        std::string origin, folder;
        ItemIdentity identity, folderIdentity;
        std::optional<platform::TrashPlace> place;
        if (paths_.trashOverride) {
            auto parent = platform::resolvedPath(cleanPath(deletingLastComponent(item)));
            if (!parent) return {{}, {}, RemovalError::fromCode({ENOENT, std::generic_category()})};
            folder = *parent;
            origin = appendingPath(folder, name);
            auto found = platform::identityOf(origin);
            auto holder = platform::identityOf(folder);
            std::error_code ignored;
            std::filesystem::create_directories(*paths_.trashOverride, ignored);
            auto override = platform::identityOf(*paths_.trashOverride);
            if (!found || !holder) return {{}, std::string(platform::make_error_code(platform::TrashErrc::notAnItem).message()), {}};
            if (!override || override->device != found->device)
                return {{}, platform::make_error_code(platform::TrashErrc::noTrash).message(), {}};
            identity = itemIdentity(*found);
            folderIdentity = itemIdentity(*holder);
        } else {
            std::error_code error;
            auto planned = trashes.plan(item, error);
            if (!planned) return {{}, error.message(), {}};
            origin = planned->origin;
            folder = deletingLastComponent(origin);
            identity = itemIdentity(planned->item);
            folderIdentity = itemIdentity(planned->folder);
            place = planned->place;
        }
        // The item about to move must be the very item the safety rules passed:
        // a folder of its path swapped for a link since then would name another.
        auto passed = checked.find(item);
        if (passed == checked.end() || passed->second.device != identity.device ||
            passed->second.inode != identity.inode)
            return {{}, std::string(changedReason), {}};

        StagedItem staged;
        staged.carried = CarriedItem{folder, folderIdentity, identity};
        std::string carrierLabel = carrierName(name);
        std::string intoWord;  // the carrier's identity word; empty for a carrier the script makes
        std::string prefix;    // what the script does before carrying the item
        if (paths_.trashOverride) {
            std::string uuidFolder = appendingPath(*paths_.trashOverride, RootScript::freshUUID());
            if (::mkdir(uuidFolder.c_str(), 0777) != 0) return {{}, {}, RemovalError::fromCode({errno, std::generic_category()})};
            staged.carrier = appendingPath(uuidFolder, carrierLabel);
            staged.inOverride = true;
            if (::mkdir(staged.carrier.c_str(), 0777) != 0) {
                int failure = errno;
                removeEmptyFolder(uuidFolder);
                return {{}, {}, RemovalError::fromCode({failure, std::generic_category()})};
            }
            auto made = platform::identityOf(staged.carrier);
            if (made) staged.carrierIdentity = TrashIdentity{made->device, made->inode, made->birth, {}};
        } else if (place->ready) {
            staged.carrierOrigin = appendingPath(folder, carrierLabel);
            std::error_code error;
            auto reserved = trashes.reserveFolder(*place, carrierLabel, staged.carrierOrigin, error);
            if (!reserved) return {{}, {}, RemovalError::fromCode(error)};
            staged.carrier = reserved->location;
            staged.carrierIdentity = TrashIdentity{reserved->identity.device, reserved->identity.inode,
                                                   reserved->identity.birth, staged.carrierOrigin};
        } else {
            // $top/.Trash-$uid is not there and the user may not make it: the script
            // makes it (only when nothing is there yet) and fills it.
            MadeTrash& made = madeTrashes[place->folder];
            if (made.flag.empty()) made.flag = "_t" + std::to_string(madeTrashes.size());
            std::string taken;
            for (int attempt = 1; taken.empty(); ++attempt) {
                std::string candidate = platform::Trash::candidateName(carrierLabel, attempt);
                if (made.names.insert(candidate).second) taken = candidate;
            }
            staged.carrierOrigin = appendingPath(folder, carrierLabel);
            staged.carrier = place->folder + "/files/" + taken;
            std::string info = place->folder + "/info/" + taken + ".trashinfo";
            made.entries.push_back(info);
            made.entries.push_back(staged.carrier);
            prefix = "[ -n \"$" + made.flag + "\" ] && ( set -C && printf '%s' " +
                     RootScript::quote(platform::Trash::infoText(*place, staged.carrierOrigin)) + " > " +
                     RootScript::quote(info) + " ) && /bin/mkdir -m 0700 -- " + RootScript::quote(staged.carrier) +
                     " && ";
        }
        // The script compares what pwd prints, which is the resolved path.
        std::string into = staged.carrier;
        if (staged.carrierIdentity) {
            intoWord = scriptWord(*staged.carrierIdentity);
            if (auto real = platform::resolvedPath(staged.carrier)) into = *real;
        }
        staged.location = appendingPath(staged.carrier, name);

        std::string text;
        if (leftover && leftover->launchLabel && leftover->isSystemJob) {
            // Stop the daemon before its files move; its outcome does not matter.
            text += programWord(environment_.launchControl) + " bootout " +
                    RootScript::quote("system/" + *leftover->launchLabel) + " 2>/dev/null; ";
        }
        text += prefix + "carry " + RootScript::quote(folder) + " " + RootScript::quote(scriptWord(folderIdentity)) + " " +
                RootScript::quote(name) + " " + RootScript::quote(scriptWord(identity)) + " " +
                RootScript::quote(into) + " " + RootScript::quote(intoWord);
        prepared[item] = std::move(staged);
        return {std::move(text), {}, {}};
    };

    auto abandon = [&](RemovalError error) {
        for (const auto& [key, staged] : prepared) release(staged);
        staging.items.clear();
        staging.error = std::move(error);
        return staging;
    };

    std::vector<std::string> requestScripts;
    for (const auto& request : requests) {
        std::vector<std::string> commands;
        bool appStaged = false;
        if (needsPrivileges(request.app.url)) {
            // An app listed twice is moved by one command only.
            if (prepared.count(request.app.url)) continue;
            Prepared app = prepare(request.app.url, nullptr);
            if (app.error) return abandon(*app.error);
            if (app.refusal) {
                // The app stays, and so do its leftovers: nothing would claim them.
                staging.refused[request.app.url] = *app.refusal;
                continue;
            }
            commands.push_back(*app.command);
            appStaged = true;
        }
        for (const auto& leftover : request.leftovers) {
            if (!needsPrivileges(leftover.url) || prepared.count(leftover.url) || staging.refused.count(leftover.url))
                continue;
            Prepared built = prepare(leftover.url, &leftover);
            if (built.error) return abandon(*built.error);
            if (built.refusal) {
                staging.refused[leftover.url] = *built.refusal;
                continue;
            }
            commands.push_back(*built.command);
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

    // Trash folders the script makes come first; they go to the user at the end,
    // once nothing of the script works in them any more.
    std::string owner = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
    std::vector<std::string> opening, closing;
    for (const auto& [folder, made] : madeTrashes) {
        opening.push_back(made.flag + "=; mktrash " + RootScript::quote(folder) + " && " + made.flag + "=1");
        std::string handOver = "[ -n \"$" + made.flag + "\" ] && { /bin/chown -h " + owner + " -- " +
                               RootScript::quote(folder) + " " + RootScript::quote(folder + "/files") + " " +
                               RootScript::quote(folder + "/info");
        for (const auto& entry : made.entries)
            handOver += "; { [ ! -e " + RootScript::quote(entry) + " ] || /bin/chown -h " + owner + " -- " +
                        RootScript::quote(entry) + "; }";
        closing.push_back(handOver + "; }");
    }
    std::vector<std::string> parts = opening;
    parts.insert(parts.end(), requestScripts.begin(), requestScripts.end());
    parts.insert(parts.end(), closing.begin(), closing.end());
    std::string script = std::string(RootScript::prelude) + joined(parts, "; ");
    if (auto error = privileged_->run(script, "Brightnook needs to move protected items to the Trash.")) {
        staging.error = RemovalError{error->description(), {}};
    }

    // An item counts as moved when its carrier holds the very item; every other
    // carrier is taken back.
    for (auto& [key, staged] : prepared) {
        auto arrived = platform::identityOf(staged.location);
        if (!arrived || !arrived->sameItem(fileIdentity(staged.carried.item))) {
            release(staged);
            continue;
        }
        if (!staged.carrierIdentity) {
            auto made = platform::identityOf(staged.carrier);
            if (made) staged.carrierIdentity = TrashIdentity{made->device, made->inode, made->birth, staged.carrierOrigin};
        }
        if (staged.carrierIdentity && !staged.inOverride) staged.carrierIdentity->origin = staged.carrierOrigin;
        staging.items[key] = std::move(staged);
    }
    return staging;
}

}  // namespace brightnook
