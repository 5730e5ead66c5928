/*
 * Gives the record types their out-of-line behaviour: a copy's name from its path, equality and
 * hashing over the same six fields, and the suggested removals, which skip the first file and any
 * file in a project. Each hash folds its fields into a seed in a fixed order, so equal records
 * hash equally.
 */
#include "core/duplicates/DuplicateRecords.h"

#include "core/foundation/SystemPaths.h"

#include <tuple>

namespace brightnook {

std::string DuplicateFile::name() const { return lastComponent(url); }

bool DuplicateFile::operator==(const DuplicateFile& other) const {
    return std::tie(url, size, reclaimable, created, modified, project) ==
        std::tie(other.url, other.size, other.reclaimable, other.created, other.modified, other.project);
}

std::vector<DuplicateFile> DuplicateGroup::suggested() const {
    std::vector<DuplicateFile> chosen;
    for (std::size_t i = 1; i < files.size(); ++i)
        if (!files[i].project) chosen.push_back(files[i]);
    return chosen;
}

std::int64_t DuplicateGroup::suggestedReclaimable() const {
    std::int64_t total = 0;
    for (std::size_t i = 1; i < files.size(); ++i)
        if (!files[i].project) total += files[i].reclaimable;
    return total;
}

} // namespace brightnook

namespace {

void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void combineOptional(std::size_t& seed, const std::optional<T>& value) {
    // Presence goes in first, so an absent value and one whose hash is 0 mix differently.
    combine(seed, value.has_value());
    if (value) combine(seed, std::hash<T>{}(*value));
}

} // namespace

// Device, inode and stamp stay out, which matches equality.
std::size_t std::hash<brightnook::DuplicateFile>::operator()(const brightnook::DuplicateFile& file) const noexcept {
    std::size_t seed = std::hash<std::string>{}(file.url);
    combine(seed, std::hash<std::int64_t>{}(file.size));
    combine(seed, std::hash<std::int64_t>{}(file.reclaimable));
    combineOptional(seed, file.created);
    combineOptional(seed, file.modified);
    combineOptional(seed, file.project);
    return seed;
}

std::size_t std::hash<brightnook::DuplicateGroup>::operator()(const brightnook::DuplicateGroup& group) const noexcept {
    std::size_t seed = std::hash<std::string>{}(group.id);
    // Files mix in order, so the same copies ranked differently hash differently, just as they
    // compare unequal.
    for (const auto& file : group.files) combine(seed, std::hash<brightnook::DuplicateFile>{}(file));
    return seed;
}
