// The outcome of a cleaning, as the celebration overlay shows it.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace brightnook {

struct Celebration {
    QString headline;       // the large title, already translated
    std::int64_t bytes = 0; // freed; 1 or more shows the check, sparkles and the counting figure
    QString detail;         // shown verbatim; empty hides the line
    QStringList failures;   // one line per failed item, shown verbatim

    // The headline is left out: a new wording of the same outcome is no change.
    bool operator==(const Celebration& other) const {
        return bytes == other.bytes && detail == other.detail && failures == other.failures;
    }
};

} // namespace brightnook
