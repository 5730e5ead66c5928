#include "core/slimming/RootSlimming.h"

#include "core/slimming/RootSlimmingAsker.h"
#include "core/slimming/RootSlimmingRecord.h"
#include "core/slimming/RootSlimmingSteps.h"

namespace brightnook::RootSlimming {

using namespace detail;

namespace {

std::optional<std::string> performHolding(Record& record, const Request& request, const Context& context,
                                          std::vector<std::string>& notes) {
    const Step step(context.stopAt);
    if (auto error = record.open(context.record, context.recordWait)) {
        if (record.busy())
            return request.name + " is left as it was: another run of the helper held its record for longer than " +
                std::to_string((context.recordWait.count() + 999) / 1000) + " s.";
        return error;
    }
    const Asker asker = Asker::of(context.user);
    // A kill anywhere leaves no step half done for the next request.
    endUnfinishedSteps(request, asker, record, [&](const std::string& line) { notes.push_back(line); });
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

} // namespace

std::optional<std::string> perform(const Request& request, const Context& context) {
    if (!isAppName(request.name)) return std::string("The app's name is not a name.");
    std::vector<std::string> notes;
    std::optional<std::string> result;
    {
        Record record;
        result = performHolding(record, request, context, notes);
    }
    // The record is closed and let go: a caller that never reads what it is
    // told holds up only its own run.
    if (context.note)
        for (const std::string& line : notes) context.note(line);
    return result;
}

} // namespace brightnook::RootSlimming
