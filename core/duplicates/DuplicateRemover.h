// Moves the copies the user chose to the Trash, but only while another copy
// of the same content is still on disk as the search saw it, and only copies
// that are themselves still as the search saw them.
#pragma once

#include "core/duplicates/DuplicateRecords.h"
#include "core/foundation/SystemPaths.h"
#include "core/removal/RemovalRecords.h"
#include "core/removal/Remover.h"

#include <functional>
#include <vector>

namespace brightnook {

class DuplicateRemover final {
public:
    // What to remove from one group.
    struct Choice {
        DuplicateGroup group;             // the group as the search found it, all its copies
        std::vector<DuplicateFile> files; // the copies to move, in the order to move them
    };
    using RecordHandler = std::function<void(const RemovalRecord&)>;

    static constexpr const char* noOtherCopyLeft = "No other copy is left as it was, so this one stays.";
    static constexpr const char* changedAfterSearch = "It changed after the search.";

    explicit DuplicateRemover(SystemPaths paths, RemoverEnvironment environment = {});

    // Moves the chosen copies, choice by choice, each checked in its open
    // folder right before it moves from there; `onRemoved` hears of each
    // copy as soon as it is in the Trash, on this thread. Blocks; never fails
    // as a whole: what cannot move is a failure with its reason.
    RemovalReport remove(const std::vector<Choice>& choices, const RecordHandler& onRemoved = {}) const;

    // Whether the file at the copy's path is still the copy the search saw:
    // its folder reached name by name without following a link (one above is
    // resolved only for a copy known by device and inode), the entry there a
    // regular file (a symbolic link is not followed) of its size and, when
    // the search stamped it, the very file it read (device and inode) with
    // the same modification and change times to the nanosecond. Without a
    // stamp: its modification second when known, and device and inode when
    // noted.
    static bool isIntact(const DuplicateFile& file);

private:
    Remover remover_; // moves each copy
};

} // namespace brightnook
