/*
 * Lists the mounted file systems that sit on real block devices, each with its label, size, disk
 * model and whether it counts as external. `volumes(entries, probe)` filters mount entries by
 * source name and device number, then asks the probe about each remaining device. A device mounted
 * at several points appears once, at its first mount in the entries' order, because devices are
 * keyed by major and minor. The live probe stats the source and reads size, model and removable
 * flags from the device's resolved sysfs folder. It finds the label by matching /dev/disk/by-label
 * links against the device's real path.
 */
#include "core/platform/Volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

namespace brightnook::platform {

namespace {

// Linux's major numbers for loop and RAM disk devices; they catch such devices reached under a
// name the prefix checks miss.
constexpr unsigned loopMajor = 7;
constexpr unsigned ramMajor = 1;

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Follows every link to an absolute path; a missing path or broken link gives an empty string.
std::string resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string result(real);
    std::free(real);
    return result;
}

// udev writes unsafe bytes of a label as "\xHH".
std::string decodeLabel(const std::string& name) {
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Needs the backslash, the x and two hex digits all present: "My\x20Disk" becomes "My
        // Disk", while a trailing "\x2" is copied as it stands.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            decoded.push_back(static_cast<char>(std::strtoul(name.substr(i + 2, 2).c_str(), nullptr, 16)));
            // Together with the loop's own step this skips all four bytes of the escape.
            i += 3;
        } else {
            decoded.push_back(name[i]);
        }
    }
    return decoded;
}

// Returns the decoded name of the first by-label link that resolves to `device`; empty when the
// folder is missing or no link matches.
std::string labelOf(const std::string& device) {
    const std::string folder = "/dev/disk/by-label";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    std::string label;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (resolved(folder + "/" + name) == device) {
            label = decodeLabel(name);
            break;
        }
    }
    ::closedir(dir);
    return label;
}

// A short sysfs text file without its surrounding white space; empty when unreadable.
std::string readLine(const std::string& path) {
    // One read of at most 256 bytes, so longer content is cut; leading and trailing spaces, tabs
    // and newlines are dropped, so "1\n" reads as "1".
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) return {};
    std::string text(buffer, static_cast<std::size_t>(got));
    const std::size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// Resolving the /sys/dev/block link gives the device's real sysfs folder, in which a partition's
// folder lies inside its disk's, as modelOf and isExternal expect.
std::string sysfsFolder(unsigned major, unsigned minor) {
    return resolved("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
}

// The device's size, from its count of 512-byte sectors.
std::int64_t sizeOf(const std::string& folder) {
    const std::string sectors = readLine(folder + "/size");
    if (sectors.empty()) return 0;
    // For example "2048" sectors gives 1048576 bytes; an unreadable file gives 0.
    return std::strtoll(sectors.c_str(), nullptr, 10) * 512;
}

// The model of the disk: the device's own, or, for a partition, its disk's
// (one folder up).
std::string modelOf(const std::string& folder) {
    for (const std::string& disk : {folder, folder.substr(0, folder.rfind('/'))}) {
        const std::string model = readLine(disk + "/device/model");
        if (!model.empty()) return model;
    }
    return {};
}

bool isExternal(const std::string& device) {
    if (device.empty()) return false;
    // The resolved sysfs path names the bus the device hangs on, so any device under a USB
    // controller counts as external.
    if (device.find("/usb") != std::string::npos) return true;
    // A partition has no "removable" of its own: its disk, one folder up, has.
    for (const std::string& folder : {device, device.substr(0, device.rfind('/'))})
        if (readLine(folder + "/removable") == "1") return true;
    return false;
}

} // namespace

// Keeps the entries' order; `probe` decides what is a block device, so tests can pass their own.
std::vector<Volume> volumes(const std::vector<MountEntry>& entries, const BlockDeviceProbe& probe) {
    std::vector<Volume> found;
    std::set<std::pair<unsigned, unsigned>> devices;
    for (const MountEntry& entry : entries) {
        // Name checks come first, before the costlier probe.
        if (!startsWith(entry.source, "/dev/")) continue; // pseudo file systems name no device
        if (startsWith(entry.source, "/dev/loop") || startsWith(entry.source, "/dev/ram") ||
            startsWith(entry.source, "/dev/zram"))
            continue;
        const std::optional<BlockDevice> device = probe(entry.source);
        if (!device || device->major == loopMajor || device->major == ramMajor) continue;
        // The set's insert fails for a device already seen, such as a bind mount or a second mount
        // of the same file system.
        if (!devices.emplace(device->major, device->minor).second) continue; // one per file system
        // The third value marks the mount at "/".
        found.push_back(
            {entry.point, device->label, entry.point == "/", device->isExternal, device->bytes, device->model});
    }
    return found;
}

BlockDeviceProbe liveBlockDeviceProbe() {
    return [](const std::string& source) -> std::optional<BlockDevice> {
        struct stat status {};
        // Anything that is not a block device, or cannot be stat'ed, yields nullopt, and volumes
        // skips it.
        if (::stat(source.c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) return std::nullopt;
        BlockDevice device;
        device.major = ::major(status.st_rdev);
        device.minor = ::minor(status.st_rdev);
        const std::string folder = sysfsFolder(device.major, device.minor);
        device.isExternal = isExternal(folder);
        // The source is resolved first so that a source given as a symlink, such as
        // /dev/disk/by-uuid/…, matches the by-label links' targets.
        device.label = labelOf(resolved(source));
        // Without a sysfs folder, bytes and model keep their default values.
        if (!folder.empty()) {
            device.bytes = sizeOf(folder);
            device.model = modelOf(folder);
        }
        return device;
    };
}

// Reads the live mount table and probes the real devices.
std::vector<Volume> volumes() { return volumes(mounts(), liveBlockDeviceProbe()); }

} // namespace brightnook::platform
