/*
 * Sums the allocated bytes under a disk node into legend shares, one for each file kind, one for
 * gathered small files and one for unseen space. measure walks the tree with a stack of its own
 * and adds each leaf's size to a bucket. It then turns the buckets that hold bytes into MapShare
 * entries, largest first. displayTitle turns a share's id back into a title the user can read.
 */
#include "app/diskmap/MapShare.h"

#include "app/diskmap/MapLook.h"
#include "app/toolkit/model/FileKind.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>

namespace brightnook {

QString MapShare::displayTitle() const {
    // An id that is a kind's raw value takes that kind's own title. Any other id, such as "small"
    // or "unseen", has its stored key translated in the DiskMap context, which is the context
    // measure marks with QT_TRANSLATE_NOOP.
    if (const auto kind = fileKindFromRawValue(id.toStdString())) return brightnook::displayTitle(*kind);
    return QCoreApplication::translate("DiskMap", title);
}

std::vector<MapShare> MapShares::measure(const DiskNode& focus) {
    // One bucket per kind of file, then small files, then unseen space.
    constexpr std::size_t small = allFileKinds.size(), unseen = small + 1;
    // The kinds take buckets 0 to n-1, small files take n and unseen space n+1. With eight kinds,
    // small is 8, unseen is 9 and both arrays hold 10 slots.
    std::array<std::int64_t, unseen + 1> totals{};
    std::array<bool, unseen + 1> present{};
    std::vector<const DiskNode*> stack{&focus};
    while (!stack.empty()) {
        const DiskNode* node = stack.back();
        stack.pop_back();
        std::size_t bucket = 0;
        switch (node->kind) {
            case DiskNode::Kind::folder:
            case DiskNode::Kind::package:
                // Folders and packages add no size of their own: only their children are pushed,
                // and continue skips the adding below.
                for (const auto& child : node->children) stack.push_back(child.get());
                continue;
            case DiskNode::Kind::file:
                // The kind's integer value is used as its bucket, so it must equal the kind's
                // position in allFileKinds for the loop at the end to read the right total.
                bucket = static_cast<std::size_t>(FileKinds::of(node->name));
                break;
            case DiskNode::Kind::smallFiles:
                bucket = small;
                break;
            case DiskNode::Kind::unseen:
                bucket = unseen;
                break;
        }
        totals[bucket] += node->size;
        present[bucket] = true;
    }

    std::vector<MapShare> shares;
    for (std::size_t i = 0; i < allFileKinds.size(); ++i)
        if (present[i])
            shares.push_back(
                {QString::fromLatin1(rawValue(allFileKinds[i]).data(), qsizetype(rawValue(allFileKinds[i]).size())),
                 title(allFileKinds[i]), kindColour(allFileKinds[i]), totals[i]});
    if (present[small])
        shares.push_back({QStringLiteral("small"), QT_TRANSLATE_NOOP("DiskMap", "Small files"),
                          MapLook::smallFilesColour(), totals[small]});
    if (present[unseen])
        shares.push_back({QStringLiteral("unseen"), QT_TRANSLATE_NOOP("DiskMap", "Unseen"), MapLook::unseenColour(),
                          totals[unseen]});
    // A bucket that was met but holds no bytes, for instance only empty files of one kind, leaves
    // no share.
    std::erase_if(shares, [](const MapShare& share) { return share.bytes <= 0; });
    // A stable sort keeps equal totals in the order they were pushed: the kinds first, then small
    // files, then unseen space.
    std::stable_sort(shares.begin(), shares.end(),
                     [](const MapShare& a, const MapShare& b) { return a.bytes > b.bytes; });
    return shares;
}

} // namespace brightnook
