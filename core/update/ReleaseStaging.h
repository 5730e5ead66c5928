// Checks a downloaded release archive against its signed manifest, unpacks it
// into a release folder of the staging root, and checks the app it holds.
#pragma once

#include "core/update/UpdateManifest.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace brightnook {

// What went wrong while staging, for the updater to word.
enum class StagingFailure {
    mismatch,   // size or digest differ from the signed ones
    extract,    // the archive could not be unpacked (bad, unsafe, or the disk is full)
    identity,   // the unpacked app is missing, or has another identifier or build
    damaged,    // the unpacked app's program is missing or cannot run on this machine
    space,      // unpacking would pass the bound on the unpacked size or fill the disk
    cancelled,  // the caller asked the unpacking to stop
    fileSystem, // reading the archive or making the release folder failed: see `error`
};

struct StagingError {
    StagingFailure failure = StagingFailure::extract;
    std::error_code error; // set for fileSystem
    bool operator==(const StagingError&) const = default;
};

// The name of the unpacked application inside a release folder, of its
// program inside it, and of the manifest kept beside a staged application.
inline constexpr const char* stagedAppName = "Brightnook.app";
inline constexpr const char* appProgramName = "brightnook";
inline constexpr const char* stagedManifestName = "release.json";

// A release archive unpacks to at most this many times its own size, or to
// this many bytes where that is more (a tiny archive still holds its entries).
inline constexpr std::int64_t unpackedSizeFactor = 10;
inline constexpr std::int64_t minimumUnpackedBound = 16 << 20;
// Each entry counts this many bytes besides its content, so an archive of
// countless empty files is bounded too.
inline constexpr std::int64_t unpackedEntryCost = 4096;

struct UnpackLimits {
    std::int64_t maximumBytes = INT64_MAX;     // content plus unpackedEntryCost per entry
    const std::atomic<bool>* cancel = nullptr; // checked between blocks of 64 KiB
};

// Compares the archive behind `fd` with the manifest: first its size, then its
// SHA-256 (as text, so the manifest must carry it in lower case).
std::optional<StagingError> checkArchive(int fd, const UpdateManifest& manifest);

// Unpacks the zip archive behind `fd` (read from its start) into `folder`
// with libarchive's secure-extraction flags. Refuses the whole archive (as
// `extract`) when an entry's path is absolute or has a ".." component, when
// an entry is anything but a file, a folder or a symbolic link, and when a
// link's target is absolute or leads out of `folder`. Permissions keep at
// most rwxr-xr-x; owners, times of folders and extended attributes are not
// restored. Stops with `space` when the unpacked total would pass
// `limits.maximumBytes` or the disk fills, and with `cancelled` once
// `limits.cancel` is set; what was written so far stays for the caller.
std::optional<StagingError> unpackArchive(int fd, const std::string& folder, UnpackLimits limits = {});

// Whether `path` is a regular executable file in the ELF format of this
// machine (class, byte order and architecture of the running program), a
// program or a position-independent one, whose interpreter, when it names
// one, exists.
bool isRunnableProgram(const std::string& path);

// Whether `app` is a real folder whose Info.plist names UpdateSignature's
// bundleID as CFBundleIdentifier and exactly `build` in decimal as
// CFBundleVersion.
bool containsRelease(const std::string& app, std::int64_t build);

struct StagingOutcome {
    std::string app;                   // the unpacked application, on success
    std::optional<StagingError> error; // what failed otherwise
};

// checkArchive, then the release folder "<updateFolder>/<build>" removed and
// made anew, unpackArchive into it (bounded by unpackedSizeFactor times the
// archive's size or minimumUnpackedBound, and by the free space), containsRelease of its
// "Brightnook.app" and isRunnableProgram of the app's program; last the
// manifest is kept beside the app as "release.json". Reads the archive only
// through `fd`, so the bytes that were checked are the bytes that are
// unpacked. Nothing is written outside the release folder, and the release
// folder is removed again on every failure after it was made.
StagingOutcome stageRelease(int fd, const UpdateManifest& manifest, const std::string& updateFolder,
                            const std::atomic<bool>* cancel = nullptr);

// A release staged by an earlier run that is still whole: the newest release
// folder below `updateFolder` whose kept manifest is signed under
// `publicKey`, names a build above `runningBuild`, and whose app passes
// containsRelease and isRunnableProgram.
struct StagedRelease {
    UpdateManifest manifest;
    std::string app;
};
std::optional<StagedRelease> findStagedRelease(const std::string& updateFolder, std::string_view publicKey,
                                               std::int64_t runningBuild);

} // namespace brightnook
