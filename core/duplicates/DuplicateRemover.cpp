#include "core/duplicates/DuplicateRemover.h"

#include "core/removal/PrivilegedRunner.h"

#include <memory>
#include <set>

#include <sys/stat.h>

namespace brightnook {

DuplicateRemover::DuplicateRemover(SystemPaths paths, RemoverEnvironment environment)
    : paths_(std::move(paths)), environment_(std::move(environment)) {}

bool DuplicateRemover::isIntact(const DuplicateFile& file) {
    struct stat status {};
    if (::lstat(file.url.c_str(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) return false;
    if (status.st_size != file.size) return false;
    if (file.stamp) {
        // The very file that was hashed, unchanged to the nanosecond: its
        // change time moves on any write, also one that restores the
        // modification time afterwards.
        const FileStamp& stamp = *file.stamp;
        return static_cast<std::uint64_t>(status.st_dev) == stamp.device &&
            static_cast<std::uint64_t>(status.st_ino) == stamp.inode && status.st_size == stamp.size &&
            status.st_mtim.tv_sec == stamp.modifiedSeconds && status.st_mtim.tv_nsec == stamp.modifiedNanoseconds &&
            status.st_ctim.tv_sec == stamp.changedSeconds && status.st_ctim.tv_nsec == stamp.changedNanoseconds;
    }
    if (file.modified && *file.modified != static_cast<std::int64_t>(status.st_mtim.tv_sec)) return false;
    // Another file put at the same path with the same size and time is still
    // another file.
    if (file.inode != 0 &&
        (static_cast<std::uint64_t>(status.st_dev) != file.device ||
         static_cast<std::uint64_t>(status.st_ino) != file.inode))
        return false;
    return true;
}

RemovalReport DuplicateRemover::remove(const std::vector<Choice>& choices, const RecordHandler& onRemoved) const {
    // Only moves to the Trash are made, which never ask for a password.
    const Remover remover(paths_, std::make_shared<AdministratorPrompt>(), environment_);
    RemovalReport report;
    for (const auto& choice : choices) {
        std::set<std::string> chosen;
        for (const auto& file : choice.files) chosen.insert(file.url);
        bool otherIntact = false;
        for (const auto& file : choice.group.files) {
            if (chosen.count(file.url)) continue;
            if (isIntact(file)) {
                otherIntact = true;
                break;
            }
        }
        if (!otherIntact) {
            // A chosen copy that changed itself is told so, not blamed on the others.
            for (const auto& file : choice.files)
                report.failures.push_back({file.url, isIntact(file) ? noOtherCopyLeft : changedAfterSearch});
            continue;
        }
        for (const auto& file : choice.files) {
            if (!isIntact(file)) {
                report.failures.push_back({file.url, changedAfterSearch});
                continue;
            }
            auto moved = remover.trash(file.url);
            if (!moved) {
                report.failures.push_back({file.url, moved.error().description});
                continue;
            }
            RemovalRecord record{file.url,     moved->location, file.reclaimable,
                                 std::nullopt, moved->identity, std::nullopt};
            report.records.push_back(record);
            if (onRemoved) onRemoved(record);
        }
    }
    return report;
}

} // namespace brightnook
