// The pacing of the items a cleaning removed, played out one by one after
// the removal returned: a lead-in, one rising gulp per removed item with a
// pause between two items, the finale, and a closing pause.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace brightnook {

struct PlayOut {
    struct Step {
        int position = 0;      // of the item in the show's list (from 0); also its consumed count − 1
        float rate = 1;        // of its gulp
        double pauseAfter = 0; // seconds before the next step; 0 after the last
        bool operator==(const Step&) const = default;
    };

    static constexpr double leadIn = 1.0;        // seconds before the first item
    static constexpr double longestPause = 0.75; // between two items, unless the tool sets its own
    static constexpr double spread = 3.2;        // a long list plays out within about this many seconds
    static constexpr double afterFinale = 1.7;
    static constexpr double afterNothing = 0.75;

    std::vector<Step> steps;
    bool finale = false; // something was removed
    double endPause = 0; // seconds after the last step

    bool operator==(const PlayOut&) const = default;

    // The schedule for a show of `itemIDs` of which the `removed` ones went:
    // steps at the removed items' positions in list order, so an item that
    // stayed leaves its note out of the rising scale. Two items are at most
    // `pauseCap` seconds apart.
    static PlayOut schedule(const std::vector<std::string>& itemIDs, const std::set<std::string>& removed,
                            double pauseCap = longestPause);
};

} // namespace brightnook
