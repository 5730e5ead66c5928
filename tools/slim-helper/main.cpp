// Slims, puts back and settles apps installed for all users, as the
// administrator: reads its requests (RootSlimming::encode) on standard input
// and carries out each for the user who asked (PKEXEC_UID, which pkexec
// sets; else the user who ran it). Exit status 0 when every request was
// done, 1 with one line per failure on standard error, 2 when the input does
// not decode or is larger than the helper reads.
#include "core/slimming/RootSlimming.h"
#include "core/slimming/RootSlimmingProcess.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// The user pkexec names, when it ran the helper.
std::optional<uid_t> askingUser() {
    const char* text = std::getenv("PKEXEC_UID");
    if (!text) return ::getuid();
    const std::string digits = text;
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long user = std::stoul(digits);
    if (user >= static_cast<unsigned long>(static_cast<uid_t>(-1))) return std::nullopt;
    return static_cast<uid_t>(user);
}

} // namespace

int main(int argc, char**) {
    // Its own control group, limits, session and signals before anything
    // else: nothing the caller set, types or does to its control group cuts
    // a step short.
    if (const auto refused = brightnook::RootSlimming::takeOwnProcess(
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); })) {
        std::fprintf(stderr, "%s\n", refused->c_str());
        return 2;
    }
    if (argc != 1) {
        std::fputs("usage: brightnook-slim-helper < requests\n", stderr);
        return 2;
    }
    std::string input;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
        input.append(buffer, got);
        if (input.size() > brightnook::RootSlimming::maximumInput) {
            std::fputs("The slimming helper was given more than it reads.\n", stderr);
            return 2;
        }
    }
    const auto requests = brightnook::RootSlimming::decode(input);
    const auto user = askingUser();
    if (!requests || !user) {
        std::fputs("The slimming helper was given requests it cannot read.\n", stderr);
        return 2;
    }
    // The user's work folders stay locked until the helper ends: a start of
    // the app meanwhile leaves their steps to a later start.
    std::chrono::milliseconds wait = std::chrono::seconds(20);
#ifdef BRIGHTNOOK_HELPER_TESTING
    // The test build waits as long as the test says for a work folder held.
    if (const char* waitFor = std::getenv("BRIGHTNOOK_HELPER_LOCK_WAIT"))
        wait = std::chrono::milliseconds(std::atoi(waitFor));
#endif
    std::vector<bool> busy;
    const auto held = brightnook::RootSlimming::holdWorkFolders(*requests, busy, wait);
    brightnook::RootSlimming::Context context;
    context.user = *user;
    // Told once the record is closed again (a standard error never read
    // holds up this run alone).
    context.note = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
#ifdef BRIGHTNOOK_HELPER_TESTING
    // The test build keeps its record where the test says, and stops dead at
    // a named step, as a power cut would.
    if (const char* record = std::getenv("BRIGHTNOOK_HELPER_RECORD")) context.record = record;
    if (const char* stop = std::getenv("BRIGHTNOOK_HELPER_STOP_AT")) context.stopAt = stop;
    if (const char* waitFor = std::getenv("BRIGHTNOOK_HELPER_RECORD_WAIT"))
        context.recordWait = std::chrono::milliseconds(std::atoi(waitFor));
#endif
    int status = 0;
    for (std::size_t index = 0; index < requests->size(); ++index) {
        const auto& request = (*requests)[index];
        if (busy[index]) {
            std::fprintf(stderr, "%s is left as it was: another process holds its work folder.\n",
                         request.name.c_str());
            status = 1;
            continue;
        }
        if (const auto failure = brightnook::RootSlimming::perform(request, context)) {
            std::fprintf(stderr, "%s\n", failure->c_str());
            status = 1;
        }
    }
    return status;
}
