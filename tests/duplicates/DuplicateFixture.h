// Real folder trees for the duplicate engine: files of exact sizes with
// content made from a seed, so that copies are equal byte for byte and decoys
// differ exactly where a test wants them to.
#pragma once

#include "core/duplicates/DuplicateFinder.h"
#include "core/foundation/SystemPaths.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace brightnook::test {

// `size` bytes that depend on `seed` at every position.
std::string patternBytes(std::int64_t size, std::uint32_t seed);
// Writes a file (parents made) and returns its path.
std::string writeBytes(const std::string& path, const std::string& bytes);
// Flips the byte at `offset` of the file in place.
void flipByte(const std::string& path, std::int64_t offset);
// Sets the modification (and access) time in whole seconds.
void setModified(const std::string& path, std::int64_t seconds);
// Writes `bytes` to a file `name` at the bottom of `levels` nested folders
// below `top`, each named by `nameLength` copies of `letter`; made relative
// to folder descriptors, so the path may pass PATH_MAX. The file's path.
std::string writeDeep(const std::string& top, int levels, std::size_t nameLength, char letter, const std::string& name,
                      const std::string& bytes);

class DuplicateTree : public ::testing::Test {
protected:
    DuplicateTree();

    // home + relative
    std::string home(const std::string& relative = {}) const;
    // Files of `size` bytes made from `seed` at each home-relative path.
    std::vector<std::string> copies(const std::vector<std::string>& relatives, std::int64_t size, std::uint32_t seed);

    // Searches home with the given floor; every group's paths, sorted, as a set.
    std::set<std::vector<std::string>> groupPaths(const std::vector<DuplicateGroup>& groups) const;
    std::vector<DuplicateGroup> find(std::int64_t minimum, const DuplicateFinder::ProgressFunction& progress = {});

    TempDir dir;
    SystemPaths paths;
};

} // namespace brightnook::test
