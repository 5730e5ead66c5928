// The steps the helper carries out for a request: slim, restore and settle,
// and the end of every step a kill cut short.
#pragma once

#include "core/slimming/RootSlimming.h"
#include "core/slimming/RootSlimmingAsker.h"
#include "core/slimming/RootSlimmingRecord.h"

#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace brightnook::RootSlimming::detail {

// A step at which to stop dead, as a power cut would (for tests).
class Step final {
public:
    explicit Step(std::string stopAt) : stopAt_(std::move(stopAt)) {}
    void reach(const char* step) const {
        if (!stopAt_.empty() && stopAt_ == step) ::_exit(42);
    }

private:
    std::string stopAt_;
};

// Makes the thinned copy of the app a slim request names, by the helper's own
// plan, and swaps it into place; the original goes to the user's carrier.
std::optional<std::string> slim(const Request& request, const Step& step, const Asker& asker, Record& record);

// Puts back the original the record names, over the copy it installed.
std::optional<std::string> restore(const Request& request, const Step& step, const Asker& asker, Record& record);

// Ends the step a settle request names.
std::optional<std::string> settle(const Request& request, const Asker& asker, Record& record);

// Ends every unfinished step of the asking user's, but the one a settle
// request names, by what the disk holds and the places the record keeps.
// Each that it cannot end, or gives up, is told to `note`.
void endUnfinishedSteps(const Request& request, const Asker& asker, Record& record,
                        const std::function<void(const std::string&)>& note);

} // namespace brightnook::RootSlimming::detail
