#include "core/slimming/RootSlimming.h"

#include "core/slimming/RootSlimmingAsker.h"
#include "core/slimming/RootSlimmingRecord.h"
#include "core/slimming/RootSlimmingSteps.h"

namespace brightnook::RootSlimming {

using namespace detail;

std::optional<std::string> perform(const Request& request, const Context& context) {
    const Step step(context.stopAt);
    if (!isAppName(request.name)) return std::string("The app's name is not a name.");
    Record record;
    if (auto error = record.open(context.record)) return error;
    const Asker asker = Asker::of(context.user);
    // A kill anywhere leaves no step half done for the next request.
    endUnfinishedSteps(request, asker, record, context.note);
    switch (request.kind) {
        case Request::Kind::slim:
            return slim(request, step, asker, record);
        case Request::Kind::restore:
            return restore(request, step, asker, record);
        case Request::Kind::settle:
            return settle(request, asker, record);
    }
    return std::string("Unknown request.");
}

} // namespace brightnook::RootSlimming
