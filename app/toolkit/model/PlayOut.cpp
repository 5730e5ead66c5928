/*
 * Turns a show's item ids and the removed set into the timed steps that the tool's play-out walks
 * through, then sets the finale flag and the closing pause.
 */
#include "app/toolkit/model/PlayOut.h"

#include "app/toolkit/sound/SoundPlayer.h"

#include <algorithm>

namespace brightnook {

PlayOut PlayOut::schedule(const std::vector<std::string>& itemIDs, const std::set<std::string>& removed,
                          double pauseCap) {
    PlayOut result;
    const double count = static_cast<double>(std::max<std::size_t>(itemIDs.size(), 1));
    // The floor of 1 keeps an empty list from dividing by zero. For example, 20 items give 3.2 ÷
    // 20 = 0.16 s, while 2 items give 1.6 s, which the default cap cuts to 0.75.
    const double pause = std::min(spread / count, pauseCap);
    for (std::size_t i = 0; i < itemIDs.size(); ++i) {
        if (!removed.count(itemIDs[i])) continue;
        const int position = static_cast<int>(i);
        result.steps.push_back(Step{position, SoundPlayer::gulpRate(position), pause});
    }
    if (!result.steps.empty()) result.steps.back().pauseAfter = 0;
    result.finale = !result.steps.empty();
    result.endPause = result.finale ? afterFinale : afterNothing;
    return result;
}

} // namespace brightnook
