// Checks the integrity of the code signature of an application bundle or a
// Mach-O file. Exit status 0 when it verifies, 1 with the reason on standard
// error when it does not, 2 for a wrong command line. --deep checks nested
// code too and is always strict (what the administrator script runs on a
// slim copy); --strict alone is the strict check without nested code.
#include "core/slimming/SignatureCheck.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    brightnook::SignatureCheck::Options options;
    const char* path = nullptr;
    bool usage = false;
    bool onlyPaths = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!onlyPaths && std::strcmp(argument, "--strict") == 0)
            options.strict = true;
        else if (!onlyPaths && std::strcmp(argument, "--deep") == 0)
            options.deep = true;
        else if (!onlyPaths && std::strcmp(argument, "--") == 0)
            onlyPaths = true;
        else if ((!onlyPaths && argument[0] == '-') || path)
            usage = true;
        else
            path = argument;
    }
    if (usage) path = nullptr;
    if (!path) {
        std::fputs("usage: brightnook-verify-signature [--strict] [--deep] PATH\n", stderr);
        return 2;
    }
    if (const auto failure = brightnook::SignatureCheck::verify(path, options)) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        return 1;
    }
    return 0;
}
