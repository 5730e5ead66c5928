// Slims, puts back and settles apps installed for all users, as the
// administrator: reads its requests (RootSlimming::encode) on standard input
// and carries out each. Exit status 0 when every request was done, 1 with one
// line per failure on standard error, 2 when the input does not decode.
#include "core/slimming/RootSlimming.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char**) {
    if (argc != 1) {
        std::fputs("usage: brightnook-slim-helper < requests\n", stderr);
        return 2;
    }
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const auto requests = brightnook::RootSlimming::decode(input);
    if (!requests) {
        std::fputs("The slimming helper was given requests it cannot read.\n", stderr);
        return 2;
    }
    // A test stops the helper dead at a named step, as a power cut would; it
    // gains nothing a kill could not do.
    const char* stop = std::getenv("BRIGHTNOOK_HELPER_STOP_AT");
    int status = 0;
    for (const auto& request : *requests) {
        if (const auto failure = brightnook::RootSlimming::perform(request, stop ? stop : "")) {
            std::fprintf(stderr, "%s\n", failure->c_str());
            status = 1;
        }
    }
    return status;
}
