// The mounted volumes a person would pick to look at: file systems on real
// block devices, each listed once.
#pragma once

#include "core/platform/Mounts.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brightnook::platform {

struct Volume {
    std::string mountPoint;  // where to walk it
    std::string label;       // the file system's label, or empty
    bool isRoot = false;     // mounted at "/"
    bool isExternal = false; // a removable or USB disk
    std::int64_t bytes = 0;  // the size of the device it is on (the partition); 0 when unknown
    std::string model;       // the disk's model as the disk names itself, or empty
    bool operator==(const Volume&) const = default;
};

// What the system says about the device a mount came from.
struct BlockDevice {
    unsigned major = 0, minor = 0; // the device number of the block device
    bool isExternal = false;       // removable, or attached through USB
    std::string label;             // the file system's label, or empty
    std::int64_t bytes = 0;        // the device's size; 0 when unknown
    std::string model;             // the model of the disk that holds it, or empty
    bool operator==(const BlockDevice&) const = default;
};
// Answers for a mount's source (e.g. "/dev/sda1"); nothing when the source is
// not a block device.
using BlockDeviceProbe = std::function<std::optional<BlockDevice>(const std::string& source)>;

// The volumes in `entries`: mounts whose source is a block device that is not
// a loop or RAM disk, in order, and of several mounts of one device (bind
// mounts, btrfs subvolumes) only the first.
std::vector<Volume> volumes(const std::vector<MountEntry>& entries, const BlockDeviceProbe& probe);

// The volumes of this process's mount namespace, probed through /dev and
// /sys: external when /sys/block/<disk>/removable is 1 or the device's sysfs
// path runs through a USB bus; labels from /dev/disk/by-label; sizes and
// models from /sys/dev/block.
std::vector<Volume> volumes();
BlockDeviceProbe liveBlockDeviceProbe();

} // namespace brightnook::platform
