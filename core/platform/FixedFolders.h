// Folders held open while items move between them: what runs as the
// administrator reaches each folder once, without following a link anywhere
// on the way, checks it by identity, and from then on names items only
// relative to the open folders, so that a folder renamed or swapped for a
// link afterwards changes nothing.
#pragma once

#include "core/platform/Trash.h"

#include <optional>
#include <string>
#include <system_error>

namespace brightnook::platform {

// Opens the folder at the absolute `path` one name at a time from "/",
// through real folders only: a symbolic link anywhere on the way fails
// (ELOOP or ENOTDIR). A descriptor, or -1 with errno set.
int openFolderWithoutLinks(const std::string& path);

// The identity of `name` inside the open folder (never followed); `name`
// "." gives the folder's own.
std::optional<FileIdentity> identityIn(int folder, const std::string& name);

// Whether the open folders `folder` and `other` lie on one mount of one
// volume, so that an item moves between them by a rename: another volume, or
// another mount of the same one (a bind mount), fails with EXDEV. False when
// either cannot be told.
bool onOneMount(int folder, int other);

// A path that reaches the open folder whatever it is called now, for calls
// that take paths: further names below it are still looked up one by one.
std::string pathThrough(int folder);

// A handle that finds the folder open on `folder` again wherever it lies on
// its file system, for as long as it exists, whatever its name and place;
// nothing where the file system gives none.
std::optional<std::string> folderHandle(int folder);

// What a handle tells of its item, asked through a folder open on the item's
// own file system: there (somewhere on it), known gone (removed), or unknown
// (no handles there, or not allowed to ask: only the administrator may).
enum class HandleAnswer { there, gone, unknown };
HandleAnswer findByHandle(int onFileSystem, const std::string& handle);

// Items move between the open folders with moveWithoutReplacingAt (Trash.h)
// and exchangePathsAt (FileCopies.h).

} // namespace brightnook::platform
