// The index through which the leftover finder learns which installed
// applications a name in a Library folder may belong to. Every answer names
// applications by their position (index) in the list the index was built
// from. Built once per pass, read on one thread, never changed.
#pragma once

#include "core/inventory/InstalledApp.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brightnook {

class Owners final {
public:
    using Indexes = std::vector<int>;
    using Index = std::unordered_map<std::string, Indexes>;

    explicit Owners(const std::vector<InstalledApp>& apps);

    // The key form of every name: lower-cased, then only letters, marks and
    // digits ("Foo Bar-2.app" gives "foobar2app"), composed to NFC.
    static std::string normalized(std::string_view text);
    // The vendor key of a bundle identifier ("com.acme.Tool" gives "acme").
    static std::optional<std::string> vendor(std::string_view identifier);
    // The group identifier a group container's folder name stands for:
    // "ABCDE12345.com.acme.shared" and "group.com.acme.shared" give "com.acme.shared".
    static std::string withoutGroupPrefix(std::string_view name);

    // Last name components read as a file extension, not as part of an identifier.
    static const std::set<std::string>& fileExtensions();
    // Second identifier components that never count as a vendor.
    static const std::set<std::string>& genericVendors();

    // The applications whose identifier (main or helper) is the longest dotted
    // prefix of the name; a two-part identifier matches only the whole name,
    // with or without one file extension.
    std::optional<Indexes> ownersOfID(std::string_view name) const;
    // The applications whose name key is the key of the whole name.
    std::optional<Indexes> ownersOfName(std::string_view name) const;
    // The applications whose bundle folder holds the program path.
    std::optional<Indexes> ownersOfProgram(std::string_view path) const;
    // The applications whose main identifier (of three or more parts) begins
    // the lower-cased name at any character.
    Indexes ownersByPlainPrefix(std::string_view name) const;

    // Lookups by key; null when nothing is filed under it.
    static const Indexes* lookup(const Index& index, const std::string& key);

    const Index& ids() const { return ids_; }
    const Index& names() const { return names_; }
    const Index& processes() const { return processes_; }
    const Index& vendors() const { return vendors_; }
    const Index& groups() const { return groups_; }
    const Index& helpers() const { return helpers_; }
    const std::vector<std::set<std::string>>& nameVariants() const { return nameVariants_; }

private:
    Index ids_;                                        // lower-cased bundle and helper identifiers
    Index names_;                                      // name keys of name and bundleName
    Index processes_;                                  // name keys and the executable's key
    Index vendors_;                                    // vendor keys of bundle identifiers
    Index groups_;                                     // lower-cased application groups
    Index helpers_;                                    // lower-cased privileged helper labels
    std::vector<std::pair<std::string, int>> mainIDs_; // lower-cased bundle identifier per application
    std::vector<std::string> bundlePaths_;             // clean bundle path + "/" per application
    std::vector<std::set<std::string>> nameVariants_;  // name keys, also without the vendor in front
};

} // namespace brightnook
