// Launch agents and daemons: property lists that name a program for the
// system to start. A job belongs to the applications that its program, its
// associated identifiers, its label or its file name point to.
#include "core/inventory/Collector.h"
#include "core/inventory/LeftoverFinder.h"
#include "core/inventory/Owners.h"
#include "core/inventory/PathNames.h"
#include "core/inventory/ScannedPropertyLists.h"
#include "core/platform/PropertyList.h"
#include "core/platform/Unicode.h"

#include <algorithm>

namespace brightnook {

bool LeftoverFinder::addLaunchJob(const std::string& job, const Location& location, const Owners& owners,
                                  Collector& collector) const {
    const std::optional<platform::PropertyListValue> plist = readScannedPropertyList(job);
    if (!plist || plist->dictionary() == nullptr) return false;

    const std::optional<std::string> label = plist->string("Label");
    const bool isSystemJob = job.find("/LaunchDaemons/") != std::string::npos;

    std::optional<std::string> program = plist->string("Program");
    if (!program)
        if (std::optional<std::vector<std::string>> arguments = plist->stringList("ProgramArguments");
            arguments && !arguments->empty())
            program = arguments->front();
    // The program path is only ever used in its clean form, so that ".." in it
    // can neither reach into a bundle nor widen what is recorded.
    if (program) program = cleanPath(*program);

    std::vector<int> found;
    const auto collect = [&found](const std::vector<int>& indexes) {
        found.insert(found.end(), indexes.begin(), indexes.end());
    };
    if (program)
        if (std::optional<Owners::Indexes> indexes = owners.ownersOfProgram(*program)) collect(*indexes);

    std::vector<std::string> associated;
    if (const platform::PropertyListValue* value = plist->find("AssociatedBundleIdentifiers")) {
        if (const std::string* one = value->string())
            associated.push_back(*one);
        else if (std::optional<std::vector<std::string>> list = plist->stringList("AssociatedBundleIdentifiers"))
            associated = std::move(*list);
    }
    for (const std::string& identifier : associated)
        if (std::optional<Owners::Indexes> indexes = owners.ownersOfID(identifier)) collect(*indexes);

    if (label) {
        std::string key = platform::lowercasedKey(*label);
        if (key.ends_with(".plist")) key.resize(key.size() - 6);
        if (const Owners::Indexes* indexes = Owners::lookup(owners.helpers(), key)) collect(*indexes);
    }
    if (std::optional<Owners::Indexes> indexes = owners.ownersOfID(lastComponent(job))) collect(*indexes);

    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    MatchConfidence confidence = MatchConfidence::exact;
    if (found.empty()) {
        const std::string prefixName =
            label ? *label : std::string(PathNames::deletingPathExtension(lastComponent(job)));
        found = owners.ownersByPlainPrefix(prefixName);
        if (found.empty()) return false;
        confidence = MatchConfidence::related;
    }

    collector.add(job, location.category, confidence, found, label, isSystemJob);

    const std::string helperTools = appendingPath(paths_.systemLibrary(), "PrivilegedHelperTools");
    if (program && isInside(*program, helperTools))
        collector.add(*program, LeftoverCategory::launchItems, confidence, found);
    return true;
}

} // namespace brightnook
