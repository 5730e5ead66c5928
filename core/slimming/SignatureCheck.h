// Our own check of a code signature's integrity: whether an application
// bundle or a Mach-O file is still exactly what its signature describes.
//
// It checks what can be checked from the bytes alone: every slice of the main
// executable (and, with `deep`, of nested code) carries a signature whose
// CodeDirectories hash its pages and bind its Info.plist, requirements,
// entitlements and resource seal; the resource seal (_CodeSignature/
// CodeResources) matches the files it lists. It cannot check trust: no
// certificate chain, no requirement language, no notarization.
#pragma once

#include <optional>
#include <string>

namespace brightnook::SignatureCheck {

struct Options {
    // Adds: a well-formed universal layout with at most one Apple silicon
    // slice, signatures that end __LINKEDIT, no link leading out of the
    // bundle, no file the seal leaves out, nested code named by its cdhash.
    bool strict = false;
    // Checks nested code (seal entries with a "requirement") as code of its
    // own, and must be the code the seal names by its cdhash. A deep check is
    // always strict, at every level: a copy made from a sealed original holds
    // exactly the original's sealed files and code, so nothing lenient is
    // left to allow, and whoever checks a copy gets the strict check.
    bool deep = false;
};

// Nothing when the bundle folder or Mach-O file at `path` verifies; otherwise
// why not, in English. Reads only: never blocks on a FIFO, never follows a link
// out of what it checks, never changes anything.
std::optional<std::string> verify(const std::string& path, const Options& options);

} // namespace brightnook::SignatureCheck
