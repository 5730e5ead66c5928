// The rules that decide who owns one entry of a searched Library folder. They
// are tried in one fixed order; the first that attributes the entry ends the
// search, and the group and crash-report rules end it even when they do not.
#include "core/inventory/AppleNames.h"
#include "core/inventory/Collector.h"
#include "core/inventory/LeftoverFinder.h"
#include "core/inventory/Owners.h"
#include "core/inventory/PathNames.h"
#include "core/platform/Unicode.h"

namespace brightnook {
namespace {

// Checks only the character set, in either case, and not where the dashes fall, so any 36
// characters from it pass as the UUID part of a report name.
bool isHexDigitOrDash(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// The byte offset of the first match of "[-_]\d{4}-\d{2}-\d{2}", where \d is
// any Unicode decimal digit.
std::optional<std::size_t> findDate(std::string_view name) {
    // Walks code points rather than bytes, so a non-ASCII decimal digit fills one position of the
    // shape. The result is the byte offset where the matching code point starts, so cutting the
    // name there never splits a character.
    const std::vector<platform::CodePoint> points = platform::codePoints(name);
    static constexpr std::string_view shape = "-dddd-dd-dd"; // d: a digit, '-': a dash; the first is [-_]
    // Names with fewer than 11 code points never enter the loop and give nullopt.
    for (std::size_t start = 0; start + shape.size() <= points.size(); ++start) {
        bool match = true;
        for (std::size_t k = 0; k < shape.size() && match; ++k) {
            const char32_t c = points[start + k].value;
            if (k == 0)
                match = c == U'-' || c == U'_';
            else if (shape[k] == 'd')
                match = platform::isDecimalDigit(c);
            else
                match = c == U'-';
        }
        // The earliest match wins: "Foo_1234-56-78-901234.ips" gives the offset of "_", and the
        // process becomes "Foo".
        if (match) return points[start].offset;
    }
    return std::nullopt;
}

} // namespace

// Keys are in normalized form, so a folder named "Application Support" is tested as
// "applicationsupport". The set is built once, on the first call.
const std::set<std::string>& LeftoverFinder::genericNames() {
    static const std::set<std::string> names{
        "addressbook", "animoji",       "app",          "appstore",  "apple",       "application", "applicationsupport",
        "apps",        "audio",         "backup",       "backups",   "cache",       "caches",      "calendar",
        "calendars",   "callhistorydb", "clouddocs",    "common",    "config",      "contacts",    "controlcenter",
        "core",        "crashreporter", "data",         "default",   "desktop",     "dock",        "documents",
        "downloads",   "facetime",      "fileprovider", "finder",    "fonts",       "freeform",    "helper",
        "helpers",     "home",          "icloud",       "installer", "knowledge",   "library",     "license",
        "licenses",    "logs",          "mail",         "maps",      "messages",    "microphone",  "movies",
        "music",       "news",          "notes",        "pages",     "photos",      "pictures",    "plugin",
        "plugins",     "podcasts",      "preferences",  "presets",   "preview",     "printers",    "projects",
        "reminders",   "resources",     "safari",       "samples",   "scripts",     "services",    "settings",
        "shared",      "shortcuts",     "siri",         "software",  "sounds",      "spotlight",   "stocks",
        "support",     "sync",          "syncservices", "system",    "temp",        "terminal",    "themes",
        "tmp",         "tools",         "tv",           "uninstall", "uninstaller", "update",      "updater",
        "updates",     "user",          "users",        "utilities", "video",       "voicememos",  "weather",
    };
    return names;
}

// Apple names fail first. The rest lose one extension and are normalized, then need at least 3
// characters: "Caches.plist" gives "caches", which is generic, so false; "Qux.app" gives "qux",
// which is true.
bool LeftoverFinder::isDistinctive(std::string_view name) {
    if (AppleNames::isApple(name)) return false;
    const std::string key = Owners::normalized(PathNames::deletingPathExtension(name));
    return platform::characterCount(key) >= 3 && !genericNames().contains(key);
}

// The date form is tried before the UUID form. A name that starts with the date yields an empty
// process, which isDistinctive then rejects.
std::optional<std::string> LeftoverFinder::crashReportProcess(std::string_view name) {
    if (std::optional<std::size_t> at = findDate(name)) return std::string(name.substr(0, *at));

    // "_" + 36 hexadecimal digits or dashes (a UUID) + ".plist" at the end.
    static constexpr std::size_t tail = 1 + 36 + 6;
    // The size test keeps the index loop inside the name; it works on bytes, since all 43 tail
    // characters are ASCII. "Foo_" plus 36 hexadecimal characters plus ".plist" gives "Foo".
    if (name.size() >= tail && name.ends_with(".plist")) {
        const std::size_t at = name.size() - tail;
        bool match = name[at] == '_';
        for (std::size_t k = 1; k <= 36 && match; ++k) match = isHexDigitOrDash(name[at + k]);
        if (match) return std::string(name.substr(0, at));
    }
    return std::nullopt;
}

// Rules run in a fixed order: launch job, privileged helper, group, crash report, bundle ID, name,
// vendor. Group and crash-report locations stop after their own rule. The others fall through
// until one records, and an entry that no rule matches is left out.
void LeftoverFinder::classify(const std::string& entry, const Location& location, const Owners& owners,
                              Collector& collector) const {
    using Rule::bundleID, Rule::vendor, Rule::launchJob, Rule::privilegedHelper, Rule::group, Rule::crashReport;
    const std::string name = lastComponent(entry);
    const auto allows = [&](Rule rule) { return location.rules.contains(rule); };
    const auto record = [&](MatchConfidence confidence, const std::vector<int>& indexes) {
        collector.add(entry, location.category, confidence, indexes);
    };

    // Only property lists reach addLaunchJob, and a false result lets the helper, ID and name
    // rules still try the same entry.
    if (allows(launchJob) && name.ends_with(".plist")) {
        if (addLaunchJob(entry, location, owners, collector)) return;
    }

    if (allows(privilegedHelper)) {
        std::string key = platform::lowercasedKey(name);
        // Stripping ".plist" lets "com.acme.helper.plist" match the label "com.acme.helper"; a
        // name without the extension is looked up as it stands.
        if (key.ends_with(".plist")) key.resize(key.size() - 6);
        if (const Owners::Indexes* found = Owners::lookup(owners.helpers(), key)) {
            record(MatchConfidence::exact, *found);
            return;
        }
    }

    // Tries the exact group name first, then the name with its team or "group." prefix removed,
    // read as an identifier. For example, "ABCDE12345.com.acme.shared" is looked up as
    // "com.acme.shared". Returning in both cases keeps name and vendor guesses out of group
    // containers.
    if (allows(group)) {
        if (const Owners::Indexes* found = Owners::lookup(owners.groups(), platform::lowercasedKey(name)))
            record(MatchConfidence::exact, *found);
        else if (std::optional<Owners::Indexes> byID = owners.ownersOfID(Owners::withoutGroupPrefix(name)))
            record(MatchConfidence::exact, *byID);
        return;
    }

    if (allows(crashReport)) {
        // A report gives only a process name, so a match has name confidence, and the process must
        // be distinctive before it is looked up.
        if (std::optional<std::string> process = crashReportProcess(name); process && isDistinctive(*process))
            if (const Owners::Indexes* found = Owners::lookup(owners.processes(), Owners::normalized(*process)))
                record(MatchConfidence::name, *found);
        return;
    }

    if (allows(bundleID)) {
        if (std::optional<Owners::Indexes> found = owners.ownersOfID(name)) {
            record(MatchConfidence::exact, *found);
            return;
        }
    }

    // Checking distinctiveness first keeps generic and Apple words from being attributed by name
    // alone.
    if (allows(Rule::name) && isDistinctive(name)) {
        if (std::optional<Owners::Indexes> found = owners.ownersOfName(name)) {
            record(MatchConfidence::name, *found);
            return;
        }
    }

    if (allows(vendor)) {
        if (const Owners::Indexes* found = Owners::lookup(owners.vendors(), Owners::normalized(name)))
            addVendorFolder(entry, location, *found, owners, collector);
    }
}

// Each child whose normalized name is in a vendor application's name variants is recorded for that
// application. Example: vendor "acme" and app "Acme Tool" give the variants {"acmetool", "tool"},
// so the child "Tool" matches. Otherwise the folder itself goes to every vendor application.
void LeftoverFinder::addVendorFolder(const std::string& folder, const Location& location,
                                     const std::vector<int>& vendorApps, const Owners& owners,
                                     Collector& collector) const {
    bool addedChild = false;
    for (const std::string& child : listing(folder)) {
        const std::string childName = lastComponent(child);
        const std::string key = Owners::normalized(childName);
        std::vector<int> matches;
        for (int app : vendorApps)
            if (owners.nameVariants()[static_cast<std::size_t>(app)].contains(key)) matches.push_back(app);
        // A child whose name is generic, such as "Caches", is not recorded even when a variant
        // equals it.
        if (!matches.empty() && isDistinctive(childName)) {
            collector.add(child, location.category, MatchConfidence::name, matches);
            addedChild = true;
        }
    }
    // An unlistable folder, or one with no matching child, is recorded at related confidence for
    // all the vendor's applications.
    if (!addedChild) collector.add(folder, location.category, MatchConfidence::related, vendorApps);
}

} // namespace brightnook
