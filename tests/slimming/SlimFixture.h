// Application bundles for the slimming tests, built from the real Mach-O
// fixtures and sealed as a signing tool would seal them.
#pragma once

#include "core/inventory/InstalledApp.h"
#include "support/MachOFixtures.h"
#include "support/SignatureBuilder.h"
#include "support/TestSupport.h"

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace brightnook::test {

struct SlimAppSpec {
    std::string name = "Sample";
    std::string bundleID = "com.example.sample";
    std::string executable = "universal-signed"; // fixture of Contents/MacOS/<name>
    std::vector<std::pair<std::string, std::string>> files = {
        // below Contents: (path, content)
        {"Resources/readme.txt", "Hello"},
    };
    std::vector<std::pair<std::string, std::string>> programs = {}; // below Contents: (path, fixture)
    bool seal = true;
    SealOptions sealOptions = {};
};

// Makes <folder>/<name>.app and returns its path.
std::string makeApp(const std::string& folder, const SlimAppSpec& spec = {});

// The InstalledApp the scanner would list for the bundle.
InstalledApp installedApp(const std::string& bundle, const std::string& name,
                          const std::string& bundleID = "com.example.sample");

// Flips the bits of the byte at `offset` of the file.
void flipByte(const std::string& path, std::size_t offset);

// Every entry of the tree, the top folder and links included, in path order:
// "<path below the tree> <owner>:<group> <mode in octal>" (a link's mode left out).
std::vector<std::string> ownersAndModes(const std::string& tree);

// The access and default ACLs of every entry of the tree as getfacl gives
// them (numeric ids), one block per entry, in path order; links left out.
std::vector<std::string> accessListsOf(const std::string& tree);

// Inode flags given to entries of a tree with chattr, all taken away again
// from the whole tree when it goes, whatever moved meanwhile and however the
// test ends, so that the tree can be removed.
class InodeFlags {
public:
    explicit InodeFlags(std::string tree) : tree_(std::move(tree)) {}
    ~InodeFlags();
    InodeFlags(const InodeFlags&) = delete;
    InodeFlags& operator=(const InodeFlags&) = delete;

    // Gives `path` the flags ("+i", "+a"); false where the caller may not or
    // its file system keeps no such flags.
    bool set(const std::string& flags, const std::string& path) const;

private:
    std::string tree_;
};

// Gives the bundle entries of mixed owners, groups and modes, as an
// administrator's install might leave them, and seals it again: a file of
// another user (`other`) only that user may read, a folder and a file of
// root's closed to all but root and its group, a link of that other user,
// and the top folder in `topGroup`. Needs root.
void mixOwners(const std::string& bundle, uid_t other, gid_t topGroup, const SealOptions& seal = {});

} // namespace brightnook::test
