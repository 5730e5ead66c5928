/*
 * Builds, from the installed application list, the tables the leftover rules consult: each one is
 * keyed by a lower-cased or normalized name and holds the positions of the applications filed
 * under it. The constructor fills every table in one pass in list order. The queries then read
 * them: ownersOfID by dotted prefix, ownersOfName by name key, ownersOfProgram by bundle path and
 * ownersByPlainPrefix by main identifier. Applications with an Apple identifier enter only the
 * identifier, group and helper tables, plus an empty variant set that keeps nameVariants aligned
 * with positions.
 */
#include "core/inventory/Owners.h"

#include "core/foundation/SystemPaths.h"
#include "core/inventory/AppleNames.h"
#include "core/platform/Unicode.h"

namespace brightnook {
namespace {

// With keepEmpty, "a..b" gives "a", "", "b", and an empty text gives one empty part. ownersOfID
// keeps empty parts so that joining them restores the text.
std::vector<std::string> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        const std::string_view part =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (keepEmpty || !part.empty()) parts.emplace_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// Joins the first count parts with "."; count must not exceed parts.size().
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += '.';
        out += parts[i];
    }
    return out;
}

// Whether `text` begins with all the characters of `prefix`, and if so, what follows.
std::optional<std::string> afterCharacterPrefix(const std::string& text, const std::string& prefix) {
    const std::vector<std::string> whole = platform::characters(text);
    const std::vector<std::string> head = platform::characters(prefix);
    if (head.size() > whole.size()) return std::nullopt;
    std::string rest;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i < head.size()) {
            if (whole[i] != head[i]) return std::nullopt;
        } else {
            rest += whole[i];
        }
    }
    return rest;
}

} // namespace

std::string Owners::normalized(std::string_view text) {
    // Dropping punctuation can bring a mark next to a letter it composes with.
    return platform::composed(platform::lettersMarksAndDigits(platform::lowercasedKey(text)));
}

const std::set<std::string>& Owners::fileExtensions() {
    static const std::set<std::string> extensions{"plist", "savedstate", "binarycookies", "sfl2", "sfl3", "sfl4"};
    return extensions;
}

const std::set<std::string>& Owners::genericVendors() {
    static const std::set<std::string> vendors{
        "app",    "apple", "apps",  "desktop", "developer", "electron", "example",     "github",
        "gitlab", "mac",   "macos", "mozilla", "software",  "unknown",  "yourcompany",
    };
    return vendors;
}

// Needs three or more parts, a first part under 4 characters or "info", and a second part whose
// key has at least 3 characters and is not generic. "com.acme.Tool" gives "acme", "me.ab.x" gives
// nothing, and "com.github.x" gives nothing.
std::optional<std::string> Owners::vendor(std::string_view identifier) {
    const std::vector<std::string> parts = split(platform::lowercasedKey(identifier), '.', false);
    if (parts.size() < 3) return std::nullopt;
    if (!(platform::characterCount(parts[0]) < 4 || parts[0] == "info")) return std::nullopt;
    std::string key = normalized(parts[1]);
    if (platform::characterCount(key) < 3 || genericVendors().contains(key)) return std::nullopt;
    return key;
}

std::string Owners::withoutGroupPrefix(std::string_view name) {
    std::size_t start = 0;
    while (start < name.size() && name[start] == '.') ++start;
    const std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos || dot + 1 >= name.size()) return std::string(name);
    const std::string_view first = name.substr(start, dot - start);
    std::string_view rest = name.substr(dot + 1);

    // A team prefix is exactly 10 characters, all uppercase letters or digits; "group." is then
    // also stripped, so "ABCDE12345.group.com.acme" gives "com.acme".
    bool isTeam = platform::characterCount(first) == 10;
    if (isTeam)
        for (const platform::CodePoint& point : platform::codePoints(first))
            if (!platform::isUppercaseLetterOrNumber(point.value)) isTeam = false;
    if (rest.starts_with("group.")) rest.remove_prefix(6);
    if (isTeam || first == "group") return std::string(rest);
    return std::string(name);
}

Owners::Owners(const std::vector<InstalledApp>& apps) {
    bundlePaths_.reserve(apps.size());
    // The trailing "/" keeps "/Apps/Foo.app2/x" from matching the bundle "/Apps/Foo.app" in
    // ownersOfProgram.
    for (const InstalledApp& app : apps) bundlePaths_.push_back(cleanPath(app.url) + "/");

    for (std::size_t position = 0; position < apps.size(); ++position) {
        const InstalledApp& app = apps[position];
        const int i = static_cast<int>(position);
        const std::string id = platform::lowercasedKey(app.bundleID);
        mainIDs_.emplace_back(id, i);
        ids_[id].push_back(i);
        // Helper identifiers share ids_ with bundle identifiers, so an item named after a helper
        // goes to the application that holds it.
        for (const std::string& helper : app.helperIDs) ids_[platform::lowercasedKey(helper)].push_back(i);
        for (const std::string& group : app.appGroups) groups_[platform::lowercasedKey(group)].push_back(i);
        for (const std::string& label : app.privilegedHelpers) helpers_[platform::lowercasedKey(label)].push_back(i);

        // An application that claims an Apple identifier is known only by
        // identifiers, groups and helper labels: its names are Apple's words.
        if (AppleNames::isApple(app.bundleID)) {
            // An empty set keeps nameVariants_[i] aligned with positions, so later indexing by
            // position stays in range.
            nameVariants_.emplace_back();
            continue;
        }

        const std::optional<std::string> vendorKey = vendor(app.bundleID);
        if (vendorKey) vendors_[*vendorKey].push_back(i);

        std::set<std::string> nameKeys;
        // A set merges name and bundleName when their keys agree, so the application is filed once
        // per key. Names that normalize to nothing are skipped.
        for (const std::optional<std::string>& name : {std::optional<std::string>(app.name), app.bundleName}) {
            if (!name) continue;
            std::string key = normalized(*name);
            if (!key.empty()) nameKeys.insert(std::move(key));
        }
        for (const std::string& key : nameKeys) names_[key].push_back(i);

        // Adds the executable's key to the name keys, since crash reports are named after the
        // process.
        std::set<std::string> processKeys = nameKeys;
        if (app.executableName) {
            std::string key = normalized(*app.executableName);
            if (!key.empty()) processKeys.insert(std::move(key));
        }
        for (const std::string& key : processKeys) processes_[key].push_back(i);

        // Also keeps each name key with the vendor key cut from its front: vendor "acme" and "Acme
        // Tool" give "tool". A name equal to the vendor leaves nothing and adds no variant.
        std::set<std::string> variants = nameKeys;
        if (vendorKey)
            for (const std::string& key : nameKeys)
                if (std::optional<std::string> rest = afterCharacterPrefix(key, *vendorKey); rest && !rest->empty())
                    variants.insert(*rest);
        nameVariants_.push_back(std::move(variants));
    }
}

const Owners::Indexes* Owners::lookup(const Index& index, const std::string& key) {
    const auto found = index.find(key);
    return found == index.end() ? nullptr : &found->second;
}

// Tries the longest dotted prefix first, down to two parts. A two-part identifier counts only if
// it is the whole name, or the name without one known extension. With "com.acme" filed,
// "com.acme.plist" matches (wholeLength 2), while "com.acme.other" does not (wholeLength 3).
std::optional<Owners::Indexes> Owners::ownersOfID(std::string_view name) const {
    std::vector<std::string> parts = split(platform::lowercasedKey(name), '.', true);
    // An empty name splits into one empty part, which the next check turns into nullopt.
    const bool endsInExtension = fileExtensions().contains(parts.empty() ? std::string() : parts.back());
    if (parts.size() <= 1) return std::nullopt;
    const std::size_t wholeLength = parts.size() - (endsInExtension ? 1 : 0);
    for (std::size_t remaining = parts.size(); remaining > 1; --remaining) {
        if (const Indexes* found = lookup(ids_, joined(parts, remaining)))
            if (remaining > 2 || remaining == wholeLength) return *found;
    }
    return std::nullopt;
}

std::optional<Owners::Indexes> Owners::ownersOfName(std::string_view name) const {
    const std::string key = normalized(name);
    if (key.empty()) return std::nullopt;
    if (const Indexes* found = lookup(names_, key)) return *found;
    return std::nullopt;
}

// Compares bytes against each bundle path plus "/", without cleaning the given path; nested
// bundles can all be returned.
std::optional<Owners::Indexes> Owners::ownersOfProgram(std::string_view path) const {
    Indexes found;
    for (std::size_t i = 0; i < bundlePaths_.size(); ++i)
        if (path.starts_with(bundlePaths_[i])) found.push_back(static_cast<int>(i));
    if (found.empty()) return std::nullopt;
    return found;
}

Owners::Indexes Owners::ownersByPlainPrefix(std::string_view name) const {
    const std::string lower = platform::lowercasedKey(name);
    Indexes found;
    for (const auto& [id, index] : mainIDs_)
        if (split(id, '.', false).size() > 2 && lower.starts_with(id)) found.push_back(index);
    return found;
}

} // namespace brightnook
