// The slimming engine: plans which files of an application carry Intel code
// that can go, builds a thinned copy and checks its signature, swaps the copy
// into place, and puts the original back from the Trash. For the apps the user
// cannot swap the user's process only plans: the helper, run once as the
// administrator, makes and installs each copy itself (RootSlimming).
#pragma once

#include "core/foundation/SystemPaths.h"
#include "core/inventory/InstalledApp.h"
#include "core/removal/PrivilegedRunner.h"
#include "core/removal/Remover.h"
#include "core/slimming/SlimError.h"
#include "core/slimming/SlimHistory.h"
#include "core/slimming/SlimPlan.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brightnook {

// What a Slimmer asks of the system beyond its paths and runner; the defaults
// are the running system's. Tests replace them.
struct SlimmerEnvironment {
    // Whether the user may write the item (access W_OK when empty).
    std::function<bool(const std::string&)> canWrite;
    // The user the app must belong to for an in-process swap (getuid() when empty).
    std::optional<uid_t> user;
    // The helper that slims the apps the user may not write, run as the
    // administrator: brightnook-slim-helper beside the running program when
    // empty.
    std::string helperTool;
    // Whether root may run the helper: isSystemInstalled when empty. Without
    // a trusted helper nothing is replaced or put back as the administrator.
    std::function<bool(const std::string&)> isTrusted;
    // The program that runs the helper as the administrator with the
    // requests on its standard input (pkexec), the helper being the program
    // it names, so that the password prompt names the helper. When empty, the
    // privileged runner runs the helper from a script.
    std::string promptTool;
    // Where the test build of the helper keeps its record (the helper
    // installed for all users keeps it in RootSlimming::recordFolder, and
    // reads no such setting). Empty: where the helper keeps it by itself.
    std::string helperRecord;
    // Called at each named step of committing and restoring (a test stops
    // the process there to see what the next start makes of it).
    std::function<void(const char* step)> checkpoint;
    // The shared temporary folder that work folders may use ("/var/tmp").
    std::string temporaryFolder = "/var/tmp";
};

class Slimmer final {
public:
    // Plans whose files free less than this get `nothingToRemove`.
    static constexpr std::int64_t minimumSavings = 1024 * 1024;

    // Progress of one preparation.
    struct Stage {
        enum class Kind { thinning, verifying, replacing };
        Kind kind = Kind::thinning;
        double fraction = 0; // thinning: index of the next file / number of files
        bool operator==(const Stage&) const = default;
    };
    using StageHandler = std::function<void(const Stage&)>;

    // A thinned, verified copy waiting to replace its application.
    struct Prepared {
        SlimPlan plan;
        std::string workspace;                // the private work folder that holds the rest
        std::string clone;                    // workspace/Name.app: the thinned copy
        std::string carrier;                  // workspace/"Name (original with Intel code)", empty
        std::string backup;                   // carrier/Name.app: where the original goes
        std::int64_t saved = 0;               // bytes thinning freed, as measured on disk; estimated when needsPassword
        bool needsPassword = false;           // then only planned: the helper makes the copy as the administrator
        std::optional<SlimIdentity> original; // the app when it was prepared
        std::optional<SlimIdentity> folder;   // the folder that holds it
        std::optional<SlimIdentity> carrierIdentity; // of the carrier, as made
    };

    // The result of committing one prepared copy.
    struct Outcome {
        SlimPlan plan;
        std::optional<SlimRecord> record; // success
        std::optional<SlimError> error;   // failure
    };

    // The result of a restore that put the original back.
    struct Restored {
        std::string slimmedCopy; // where the slimmed copy lies now
        bool inTrash = true;     // false: it could not go to the Trash and stays at slimmedCopy
    };

    Slimmer(SystemPaths paths, std::shared_ptr<const PrivilegedRunner> privileged, SlimmerEnvironment environment = {});

    const SystemPaths& paths() const { return paths_; }

    // The bundle identifiers the user set to open with Rosetta. Never fails.
    std::set<std::string> appsOpenedWithRosetta() const;

    // The plan for one application; `beat` is called for every regular file
    // before it is examined. Never fails.
    SlimPlan plan(const InstalledApp& app, const std::set<std::string>& rosettaApps,
                  const std::function<void()>& beat = {}) const;

    static bool looksLikePluginHost(const InstalledApp& app);

    // Why the app may not go to the administrator, when the user's own
    // process cannot swap it: it is another user's, or the user may change
    // its folder. Nothing when it may, or when the user can swap it.
    std::optional<SlimBlocker> administratorBlocker(const std::string& appPath) const;

    // A thinned, verified copy of the plan's application in a new work folder
    // on the application's volume. The original is never changed.
    SlimResult<Prepared> prepare(const SlimPlan& plan, const StageHandler& onStage = {}) const;

    // Whether the user's own process may swap the application.
    bool canSwap(const std::string& appPath) const;
    bool needsPassword(const SlimPlan& plan) const { return !canSwap(plan.app.url); }

    // Swaps each copy into place; one outcome per copy, at most one prompt.
    std::vector<Outcome> commit(const std::vector<Prepared>& prepared) const;

    // Deletes a prepared copy's work folder.
    void discard(const Prepared& prepared) const;

    // Settles what a process stopped halfway left in the history: a slimmed
    // app whose original waits in a work folder or the Trash gets its record;
    // a restore halfway is finished or taken back; work folders that no entry
    // names are removed; what the administrator helper still holds beside an
    // app is settled first, through the helper behind the prompt. Steps of a
    // process that still runs (its claim is held) are left to it, and only
    // work folders this engine made are ever removed. Called once before
    // anything else slims. Never fails. Returns the bytes saved by the apps
    // it found slimmed (records made now).
    std::int64_t settlePending() const;

    // Puts the original back and sends the slimmed copy to the Trash. An
    // original the Trash keeps under another name than the record's is put
    // back from there (the history then names that place); one the record
    // left outside the Trash and that was moved away since is said to be gone
    // from there.
    SlimResult<Restored> restore(const SlimRecord& given) const;

    // prepare, then commit that one copy.
    SlimResult<SlimRecord> slim(const SlimPlan& plan, const StageHandler& onStage = {}) const;

    // A new work folder on the volume of `appPath`, on the very mount of its
    // folder: in the support folder when that lies there, else in the shared
    // temporary folder when that does, else beside the application; an error
    // saying so when none does.
    SlimResult<std::string> makeWorkFolder(const std::string& appPath) const;

    // The helper program, when root may run it (see SlimmerEnvironment): an
    // absolute path with no link in it.
    std::optional<std::string> trustedHelper() const;
    // Where the helper must be installed: beside the running program.
    std::string helperPlace() const;

private:
    // "Work-" and an upper-case UUID, as makeWorkFolder names them in the
    // support folder.
    static bool isWorkName(const std::string& name);
    // Makes a work folder for a step on the app's volume and, in the same
    // change of the history, lets `name` add the entry that names it (with
    // the folder's path and identity), so that no other process's settling
    // takes the folder for a leftover.
    SlimResult<std::string> beginWork(const std::string& appPath,
                                      const std::function<void(std::vector<SlimRecord>&, const std::string&,
                                                               const std::optional<SlimIdentity>&)>& name) const;
    // Whether the step's work folder is one this engine made: a real folder
    // named as makeWorkFolder names them, in one of its places, and the very
    // folder made when the identity was recorded.
    bool isOwnWorkFolder(const SlimIntent& intent, const std::string& appPath) const;
    // Deletes the step's work folder when it is one this engine made.
    void removeWorkFolder(const SlimIntent& intent, const std::string& appPath) const;
    // Removes the work folders of the support folder that none of `entries`
    // names (a step's folder, or the folder that holds a recorded original).
    void sweepWorkFolders(const std::vector<SlimRecord>& entries) const;
    // Moves an item to the Trash; when the trash folder of the item's volume
    // is missing and only the administrator may make it, makes it first as
    // removal does.
    ValueOrError<TrashedLocation, RemovalError> toTrash(const std::string& item) const;

    struct Replaced {
        const Prepared* prepared;
        std::optional<std::string> owner;
        SlimRecord intent; // the pending entry written before it moved
    };

    // Runs the helper as the administrator on `requests`, behind the prompt.
    std::optional<PrivilegeError> runHelper(const std::string& helper, const std::string& requests,
                                            const std::string& prompt) const;
    // Settles, through the helper, what a kill left in its folders: those
    // that `entries` name and whose step no running process claims. Within
    // a history update.
    void settleStaging(const std::vector<SlimRecord>& entries) const;
    // Records each original the helper handed back into a work folder of the
    // support folder that it made again (one that no entry names, holding
    // the helper's note of the app): found slimmed, it goes to the Trash and
    // gets its record at the front of `entries`. Adds the bytes saved to
    // `slimmed`. Within a history update.
    void recordReturned(std::vector<SlimRecord>& entries, std::int64_t& slimmed) const;
    SlimResult<bool> verifySignature(const std::string& copy, const std::string& original) const;
    SlimResult<Restored> restoreFrom(const SlimRecord& record, const std::string& workspace,
                                     const std::string& staging) const;
    void reach(const char* step) const {
        if (environment_.checkpoint) environment_.checkpoint(step);
    }
    SlimHistory history() const { return SlimHistory(paths_); }
    // The finished record of a replaced app whose carrier went to the Trash.
    SlimRecord recordOf(const SlimRecord& pending, const std::string& carrierInTrash) const;
    // Where the Trash keeps the item `identity` once named `name`, moved there from `from`.
    std::optional<std::string> findTrashed(const std::string& from, const std::string& name,
                                           const SlimIdentity& identity) const;
    void settleReplacing(SlimRecord& entry, std::vector<SlimRecord>& keep) const;
    void settleRestoring(SlimRecord& entry, std::vector<SlimRecord>& keep) const;
    bool userCanWrite(const std::string& path) const;

    SystemPaths paths_;
    std::shared_ptr<const PrivilegedRunner> privileged_;
    SlimmerEnvironment environment_;
};

// `name` followed by `suffix`, the name cut (never inside a UTF-8 sequence,
// "…" marking the cut) so that the whole fits in one file name of `folder`'s
// file system.
std::string fittingName(const std::string& name, const std::string& suffix, const std::string& folder);

// Whether `path` is a program root may run: resolved, owned by root and
// writable by nobody else, and so is every folder above it.
bool isSystemInstalled(const std::string& path);

// The same rule on what it reads: the owner and mode of the program, then of
// each folder above it up to "/".
struct OwnerAndMode {
    uid_t owner = 0;
    mode_t mode = 0;
};
bool isSystemInstalled(const std::vector<OwnerAndMode>& chain);

} // namespace brightnook
