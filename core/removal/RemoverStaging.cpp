// Staging protected items: every item that only the administrator may move gets
// a carrier folder in the Trash of its own volume, with its info file, before
// the one administrator script of the action moves the items into their
// carriers. A crash at any point leaves each item either in its place or in a
// Trash entry that names where it came from.
#include "core/removal/Remover.h"

#include "core/platform/Mounts.h"
#include "core/platform/Trash.h"
#include "core/removal/RemoverSupport.h"
#include "core/removal/RootScript.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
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
// script makes it with the carriers' info files and the carriers, hands all of
// that to the user, and only then moves items in, so that whatever stops the
// script, an item is either in its place or in a trash the user owns.
struct MadeTrash {
    std::string flag;                 // shell variable set once the trash is made and handed over
    std::set<std::string> names;      // carrier names given out in it
    std::vector<std::string> setup;   // commands that write an info file and make a carrier
    std::vector<std::string> entries; // those info files and carriers, for the hand-over
};

// Where a protected item is, found the way the script will find it.
struct Located {
    std::string origin; // resolved path
    std::string folder; // resolved folder holding it
    ItemIdentity identity, folderIdentity;
    std::optional<platform::TrashPlace> place; // absent with the Trash override
};

// How one item is to be prepared, or why it cannot be.
struct Prepared {
    std::optional<std::string> command;
    std::optional<std::string> refusal; // the item stays where it is, for this reason
    std::optional<RemovalError> error;  // staging stops: nothing runs
};

Prepared refused(std::string reason) { return {{}, std::move(reason), {}}; }
Prepared stopped(RemovalError error) { return {{}, {}, std::move(error)}; }
Prepared stopped(int code) { return stopped(RemovalError::fromCode({code, std::generic_category()})); }
std::string message(platform::TrashErrc value) { return platform::make_error_code(value).message(); }

} // namespace

class Remover::Stager {
public:
    Stager(const Remover& remover, const CheckedItems& checked)
        : remover_(remover), checked_(checked), trashes_(remover.homeTrash()) {}

    Staging run(const std::vector<RemovalRequest>& requests) {
        std::vector<std::string> requestScripts;
        for (const auto& request : requests) {
            std::vector<std::string> commands;
            bool appStaged = false;
            if (remover_.needsPrivileges(request.app.url)) {
                // An app listed twice is moved by one command only.
                if (prepared_.count(request.app.url)) continue;
                Prepared app = prepare(request.app.url, nullptr, request.appSize);
                if (app.error) return abandon(*app.error);
                if (app.refusal) {
                    // The app stays, and so do its leftovers: nothing would claim them.
                    staging_.refused[request.app.url] = *app.refusal;
                    continue;
                }
                commands.push_back(*app.command);
                appStaged = true;
            }
            for (const auto& leftover : request.leftovers) {
                if (!remover_.needsPrivileges(leftover.url) || prepared_.count(leftover.url) ||
                    staging_.refused.count(leftover.url))
                    continue;
                Prepared built = prepare(leftover.url, &leftover, leftover.size);
                if (built.error) return abandon(*built.error);
                if (built.refusal) {
                    staging_.refused[leftover.url] = *built.refusal;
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
        if (requestScripts.empty()) return std::move(staging_);

        if (auto error = remover_.privileged_->run(script(requestScripts),
                                                   "Brightnook needs to move protected items to the Trash."))
            staging_.error = RemovalError{error->description(), {}};
        settle();
        return std::move(staging_);
    }

private:
    // Where the item is, which it is, and which trash takes it; a refusal when
    // it cannot go to any, or when it is no longer the item the rules passed.
    std::optional<Located> locate(const std::string& item, Prepared& outcome) const {
        Located found;
        if (remover_.paths_.trashOverride) {
            const std::string& override = *remover_.paths_.trashOverride;
            auto parent = platform::resolvedPath(cleanPath(deletingLastComponent(item)));
            if (!parent) {
                outcome = stopped(ENOENT);
                return std::nullopt;
            }
            found.folder = *parent;
            found.origin = appendingPath(found.folder, lastComponent(item));
            std::error_code ignored;
            std::filesystem::create_directories(override, ignored);
            auto identity = platform::identityOf(found.origin);
            auto folderIdentity = platform::identityOf(found.folder);
            auto overrideIdentity = platform::identityOf(override);
            if (!identity || !folderIdentity) {
                outcome = refused(message(platform::TrashErrc::notAnItem));
                return std::nullopt;
            }
            if (!overrideIdentity || overrideIdentity->device != identity->device) {
                outcome = refused(message(platform::TrashErrc::noTrash));
                return std::nullopt;
            }
            found.identity = itemIdentity(*identity);
            found.folderIdentity = itemIdentity(*folderIdentity);
        } else {
            std::error_code error;
            auto planned = trashes_.plan(item, error);
            if (!planned) {
                outcome = refused(trashReason(error, item));
                return std::nullopt;
            }
            found.origin = planned->origin;
            found.folder = deletingLastComponent(found.origin);
            found.identity = itemIdentity(planned->item);
            found.folderIdentity = itemIdentity(planned->folder);
            found.place = planned->place;
        }
        // Items move by rename only: a folder on another mount than its trash (a
        // bind mount of the same volume, say) cannot hand the item over.
        const std::string trashFolder = found.place ? found.place->folder : *remover_.paths_.trashOverride;
        auto itemMount = platform::mountIdOf(found.folder);
        auto trashMount = platform::mountIdOf(found.place && !found.place->ready ? *found.place->top : trashFolder);
        if (itemMount && trashMount && *itemMount != *trashMount) {
            outcome = refused(message(platform::TrashErrc::crossMount));
            return std::nullopt;
        }
        // A folder of its path swapped for a link since the rules passed it would
        // name another item.
        auto passed = checked_.find(item);
        if (passed == checked_.end() || passed->second.device != found.identity.device ||
            passed->second.inode != found.identity.inode) {
            outcome = refused(changedReason);
            return std::nullopt;
        }
        return found;
    }

    // Makes the carrier that waits for the item: in the Trash override, or in
    // a ready trash with its info file; for a trash only the script can make,
    // `prefix` receives the condition that it was made.
    std::optional<RemovalError> reserveCarrier(const Located& found, const std::string& label, StagedItem& staged,
                                               std::string& prefix) {
        if (!found.place) {
            std::string uuidFolder = appendingPath(*remover_.paths_.trashOverride, RootScript::freshUUID());
            if (::mkdir(uuidFolder.c_str(), 0777) != 0) return RemovalError::fromCode({errno, std::generic_category()});
            staged.carrier = appendingPath(uuidFolder, label);
            staged.inOverride = true;
            if (::mkdir(staged.carrier.c_str(), 0777) != 0) {
                int failure = errno;
                removeEmptyFolder(uuidFolder);
                return RemovalError::fromCode({failure, std::generic_category()});
            }
            if (auto made = platform::identityOf(staged.carrier))
                staged.carrierIdentity = TrashIdentity{made->device, made->inode, made->birth, {}};
            return std::nullopt;
        }
        staged.carrierOrigin = appendingPath(found.folder, label);
        // A carrier whose item never comes (a kill, a volume turned read-only)
        // is settled later by its note.
        staged.note = std::make_shared<TrashNote>(remover_.notesFolder(), TrashNote::Kind::carrier, found.place->folder,
                                                  staged.carrierOrigin);
        if (found.place->ready) {
            std::error_code error;
            auto reserved = trashes_.reserveFolder(*found.place, label, staged.carrierOrigin, error);
            if (!reserved) return RemovalError::fromCode(error);
            staged.carrier = reserved->location;
            staged.carrierIdentity = TrashIdentity{reserved->identity.device, reserved->identity.inode,
                                                   reserved->identity.birth, staged.carrierOrigin};
            return std::nullopt;
        }
        // $top/.Trash-$uid is not there and the user may not make it: the script
        // makes it (only when nothing is there yet) and fills it.
        MadeTrash& made = madeTrashes_[found.place->folder];
        if (made.flag.empty()) made.flag = "_t" + std::to_string(madeTrashes_.size());
        std::string taken;
        for (int attempt = 1; taken.empty(); ++attempt) {
            std::string candidate = platform::Trash::candidateName(label, attempt);
            if (made.names.insert(candidate).second) taken = candidate;
        }
        staged.carrier = found.place->folder + "/files/" + taken;
        // Made in the folders of the trash that the script holds (`opentrash`).
        const std::string info = "/proc/self/fd/8/" + taken + ".trashinfo";
        const std::string carrier = "/proc/self/fd/7/" + taken;
        made.entries.push_back(info);
        made.entries.push_back(carrier);
        made.setup.push_back("( set -C && printf '%s' " +
                             RootScript::quote(platform::Trash::infoText(*found.place, staged.carrierOrigin)) + " > " +
                             RootScript::quote(info) + " ) && /bin/mkdir -m 0700 -- " + RootScript::quote(carrier));
        prefix = "[ -n \"$" + made.flag + "\" ] && ";
        return std::nullopt;
    }

    Prepared prepare(const std::string& item, const Leftover* leftover, std::int64_t scannedSize) {
        Prepared outcome;
        auto found = locate(item, outcome);
        if (!found) return outcome;
        std::string name = lastComponent(item);
        StagedItem staged;
        staged.carried = CarriedItem{found->folder, found->folderIdentity, found->identity};
        staged.size = sizeAtMove(found->origin, scannedSize);
        std::string prefix;
        if (auto error = reserveCarrier(*found, carrierName(name), staged, prefix)) return stopped(*error);
        staged.location = appendingPath(staged.carrier, name);

        // The script compares what pwd prints, which is the resolved path; a
        // carrier the script makes itself has no identity to check yet.
        std::string into = staged.carrier, intoWord;
        if (staged.carrierIdentity) {
            intoWord = scriptWord(*staged.carrierIdentity);
            if (auto real = platform::resolvedPath(staged.carrier)) into = *real;
        }
        std::string text;
        if (leftover && leftover->launchLabel && leftover->isSystemJob) {
            // Stop the daemon before its files move; its outcome does not matter.
            text += programWord(remover_.environment_.launchControl) + " bootout " +
                RootScript::quote("system/" + *leftover->launchLabel) + " 2>/dev/null; ";
        }
        text += prefix + "carry " + RootScript::quote(found->folder) + " " +
            RootScript::quote(scriptWord(found->folderIdentity)) + " " + RootScript::quote(name) + " " +
            RootScript::quote(scriptWord(found->identity)) + " " + RootScript::quote(into) + " " +
            RootScript::quote(intoWord);
        prepared_[item] = std::move(staged);
        return {std::move(text), {}, {}};
    }

    // Trash folders the script makes come first, with their info files and
    // carriers, and go to the user before any item moves into them.
    std::string script(const std::vector<std::string>& requestScripts) const {
        std::string owner = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
        std::vector<std::string> opening;
        for (const auto& [folder, made] : madeTrashes_) {
            // The trash is the user's from the moment it has its name; what the
            // script then makes in it goes to the user before any item moves in.
            // All of it with its info folder held, as our processes hold it while
            // they write an info file. A step that fails writes nothing of its
            // own: the items of that trash stay in place, with our own reason.
            std::string handOver = "/bin/chown -h " + owner + " --";
            for (const auto& entry : made.entries) handOver += " " + RootScript::quote(entry);
            const std::string trash = RootScript::quote(folder);
            opening.push_back(made.flag + "=; { mktrash " + trash + " " + owner + " && opentrash " + trash + " && " +
                              joined(made.setup, " && ") + " && " + handOver + " && " + made.flag +
                              "=1; } 2>/dev/null; exec 7<&- 8<&-");
        }
        std::vector<std::string> parts = opening;
        parts.insert(parts.end(), requestScripts.begin(), requestScripts.end());
        return std::string(RootScript::prelude) + joined(parts, "; ");
    }

    // An item counts as moved when its carrier holds the very item; every other
    // carrier is taken back.
    void settle() {
        for (auto& [key, staged] : prepared_) {
            auto arrived = platform::identityOf(staged.location);
            if (!arrived || !arrived->sameItem(fileIdentity(staged.carried.item))) {
                release(staged);
                continue;
            }
            if (staged.note) staged.note->done();
            if (!staged.carrierIdentity) {
                if (auto made = platform::identityOf(staged.carrier))
                    staged.carrierIdentity =
                        TrashIdentity{made->device, made->inode, made->birth, staged.carrierOrigin};
            }
            staging_.items[key] = std::move(staged);
        }
    }

    Staging abandon(RemovalError error) {
        for (const auto& [key, staged] : prepared_) release(staged);
        staging_.items.clear();
        staging_.error = std::move(error);
        return std::move(staging_);
    }

    // Takes back a carrier that holds nothing: the folder, then its info file or
    // UUID folder. Its note goes once both are gone; a volume that turned
    // read-only keeps them, and the note, for a later run.
    static void release(const StagedItem& staged) {
        removeEmptyFolder(staged.carrier);
        if (staged.inOverride) {
            removeEmptyFolder(deletingLastComponent(staged.carrier));
        } else if (!existsOrIsLink(staged.carrier)) {
            platform::Trash::forget(staged.carrier, staged.carrierOrigin);
            const auto info = platform::Trash::infoFileFor(staged.carrier);
            if (staged.note && (!info || !existsOrIsLink(*info))) staged.note->done();
        }
    }

    const Remover& remover_;
    const CheckedItems& checked_;
    const platform::Trash trashes_;
    std::map<std::string, StagedItem> prepared_;
    std::map<std::string, MadeTrash> madeTrashes_; // by trash folder, in a stable order
    Staging staging_;
};

Remover::Staging Remover::stagePrivilegedItems(const std::vector<RemovalRequest>& requests,
                                               const CheckedItems& checked) const {
    return Stager(*this, checked).run(requests);
}

} // namespace brightnook
