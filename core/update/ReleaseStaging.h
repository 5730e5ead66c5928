// Checks a downloaded release archive against its signed manifest, unpacks it
// into a release folder of the staging root, and checks the app it holds.
#pragma once

#include "core/update/UpdateManifest.h"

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
    fileSystem, // reading the archive or making the release folder failed: see `error`
};

struct StagingError {
    StagingFailure failure = StagingFailure::extract;
    std::error_code error; // set for fileSystem
    bool operator==(const StagingError&) const = default;
};

// The name of the unpacked application inside a release folder.
inline constexpr const char* stagedAppName = "Brightnook.app";

// Compares the archive behind `fd` with the manifest: first its size, then its
// SHA-256 (as text, so the manifest must carry it in lower case).
std::optional<StagingError> checkArchive(int fd, const UpdateManifest& manifest);

// Unpacks the zip archive behind `fd` (read from its start) into `folder`
// with libarchive's secure-extraction flags. Refuses the whole archive (as
// `extract`) when an entry's path is absolute or has a ".." component, when
// an entry is anything but a file, a folder or a symbolic link, and when a
// link's target is absolute or leads out of `folder`. Permissions keep at
// most rwxr-xr-x; owners, times of folders and extended attributes are not
// restored.
std::optional<StagingError> unpackArchive(int fd, const std::string& folder);

// Whether `app` is a real folder whose Info.plist names UpdateSignature's
// bundleID as CFBundleIdentifier and exactly `build` in decimal as
// CFBundleVersion.
bool containsRelease(const std::string& app, std::int64_t build);

struct StagingOutcome {
    std::string app;                   // the unpacked application, on success
    std::optional<StagingError> error; // what failed otherwise
};

// checkArchive, then the release folder "<updateFolder>/<build>" removed and
// made anew, unpackArchive into it and containsRelease of its
// "Brightnook.app". Reads the archive only through `fd`, so the bytes that
// were checked are the bytes that are unpacked. Nothing is written outside
// the release folder.
StagingOutcome stageRelease(int fd, const UpdateManifest& manifest, const std::string& updateFolder);

} // namespace brightnook
