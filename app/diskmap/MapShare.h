// One entry of the map's legend: how many bytes under the focus belong to one
// kind of file, to gathered small files or to unseen space.
#pragma once

#include "core/foundation/DiskNode.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <vector>

namespace brightnook {

struct MapShare {
    QString id;        // a FileKind raw value, "small" or "unseen"
    const char* title; // the untranslated legend key ("Video", "Small files", ...)
    QColor colour;
    std::int64_t bytes = 0;

    QString displayTitle() const;
    bool operator==(const MapShare& other) const {
        return id == other.id && QByteArray(title) == QByteArray(other.title) && colour == other.colour &&
            bytes == other.bytes;
    }
};

namespace MapShares {

// The shares of the tree below `focus` (allocated bytes), largest first;
// empty buckets are left out, equal ones keep the order video, audio, image,
// archive, document, app, code, other, small, unseen. Walks with a stack of
// its own, so it runs on any thread over a finished tree.
std::vector<MapShare> measure(const DiskNode& focus);

} // namespace MapShares
} // namespace brightnook
