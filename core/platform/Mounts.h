// The volumes mounted in this process's mount namespace, read from
// /proc/self/mountinfo, so that tree operations can tell which folders below
// an item belong to other volumes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook::platform {

// One line of mountinfo: which file system is mounted where. Paths are
// decoded to raw bytes as below.
struct MountEntry {
    unsigned major = 0, minor = 0; // the file system's device number (field 3)
    std::string root;              // the folder of the file system mounted here (field 4)
    std::string point;             // where it is mounted (field 5)
    std::string fileSystem;        // its type, after the " - " separator ("ext4")
    std::string source;            // what was mounted ("/dev/sda1", "proc")
    bool operator==(const MountEntry&) const = default;
};

// Every line of mountinfo text with at least five fields, in order; the type
// and source are empty on a line without the separator.
std::vector<MountEntry> parseMounts(std::string_view mountinfo);
// The lines of this process's namespace; empty when the file cannot be read.
std::vector<MountEntry> mounts();

// Mount points of this process's namespace from /proc/self/mountinfo, with the
// octal escapes (\040 space, \011 tab, \012 newline, \134 backslash) decoded to
// raw bytes, in the file's order, each once. Empty when the file cannot be read.
std::vector<std::string> mountPoints();

// The mount points in mountinfo text (field 5 of each line, decoded as above),
// in order, each once; lines with fewer than five fields are left out.
std::vector<std::string> parseMountPoints(std::string_view mountinfo);

// Mount points strictly below `folder` (compared component-wise on the
// resolved path: /a/b is below /a, /ab is not). `folder` is resolved with
// realpath first; an unresolvable folder yields an empty list.
std::vector<std::string> mountPointsBelow(const std::string& folder);
// The same over the given mountinfo text instead of this process's.
std::vector<std::string> mountPointsBelow(const std::string& folder, std::string_view mountinfo);

// The id of the mount that `path` lies on (links followed), as mountinfo's first
// field gives it. Two folders on one volume may lie on different mounts (a bind
// mount): a rename between them fails with EXDEV. Absent when it cannot be told.
std::optional<std::uint64_t> mountIdOf(const std::string& path);

} // namespace brightnook::platform
