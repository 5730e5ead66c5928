// The bundle half of the signature check: the main executable bound to the
// bundle's Info.plist and resource seal, and the seal bound to the files.
#include "core/slimming/SignatureCheck.h"

#include "core/foundation/SystemPaths.h"
#include "core/inventory/InstalledApp.h"
#include "core/platform/FileReads.h"
#include "core/platform/PropertyList.h"
#include "core/slimming/SignatureCheckDetail.h"

#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace brightnook::SignatureCheck {

using detail::BundleContext;

namespace {

// Nested code deeper than this is refused rather than followed.
constexpr int maxNesting = 16;
// A bundle with more entries than this is refused rather than walked.
constexpr std::size_t maxEntries = 1'000'000;
// Seal rules longer than this are not compiled.
constexpr std::size_t maxPatternLength = 4096;

bool lstatOf(const std::string& path, struct stat& status) { return ::lstat(path.c_str(), &status) == 0; }

bool exists(const std::string& path) {
    struct stat status {};
    return lstatOf(path, status);
}

// Whether a link in `folder` (relative to the bundle, "" for its top) whose
// target is `target` stays inside the bundle, resolved by its components.
bool staysInside(const std::string& folder, const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    int depth = 0;
    for (const std::string& text : {folder, target}) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('/', start);
            if (end == std::string::npos) end = text.size();
            const std::string_view part(text.data() + start, end - start);
            if (part == "..") {
                if (--depth < 0) return false;
            } else if (!part.empty() && part != ".") {
                ++depth;
            }
            start = end + 1;
        }
    }
    return true;
}

bool isRealFolder(const std::string& path) {
    struct stat status {};
    return lstatOf(path, status) && S_ISDIR(status.st_mode);
}

// Whether every folder on the way from `root` to `relative` (the last
// component aside) is a real folder: code reached through a link may come
// from outside the bundle, whatever the link's target.
bool realFoldersOnTheWay(const std::string& root, const std::string& relative) {
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
        if (!isRealFolder(appendingPath(root, relative.substr(0, slash)))) return false;
    return true;
}

// A path below the sealed folder that stays below it: relative, no ".." or
// "." components, no empty components.
bool isPlainRelativePath(const std::string& relative) {
    if (relative.empty() || relative.front() == '/' || relative.back() == '/') return false;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string_view part(relative.data() + start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> linkTarget(const std::string& path) {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0 || std::size_t(length) >= buffer.size()) return std::nullopt;
    buffer.resize(std::size_t(length));
    return buffer;
}

// One seal rule: a pattern over relative paths and what a match means.
struct Rule {
    std::shared_ptr<regex_t> pattern;
    double weight = 1;
    bool omit = false;
};

std::vector<Rule> readRules(const platform::PropertyListValue* rules) {
    std::vector<Rule> result;
    if (!rules || !rules->dictionary()) return result;
    for (const auto& entry : *rules->dictionary()) {
        if (entry.key.size() > maxPatternLength) continue;
        Rule rule;
        if (const auto* settings = entry.value.dictionary()) {
            for (const auto& setting : *settings) {
                if ((setting.key == "omit" || setting.key == "exclude") &&
                    setting.value.kind == platform::PropertyListValue::Kind::boolean)
                    rule.omit = setting.value.boolean;
                if (setting.key == "weight") {
                    if (setting.value.kind == platform::PropertyListValue::Kind::integer)
                        rule.weight = double(setting.value.integer);
                    if (setting.value.kind == platform::PropertyListValue::Kind::real) rule.weight = setting.value.real;
                }
            }
        }
        auto compiled = std::shared_ptr<regex_t>(new regex_t, [](regex_t* r) {
            ::regfree(r);
            delete r;
        });
        if (::regcomp(compiled.get(), entry.key.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
            // A pattern this system cannot read cannot match; nothing to free.
            compiled.reset(new regex_t, [](regex_t* r) { delete r; });
            continue;
        }
        rule.pattern = std::move(compiled);
        result.push_back(std::move(rule));
    }
    return result;
}

// Whether the rules leave `relative` out of the seal: the heaviest matching
// rule omits it. Without rules nothing is left out. A signing tool's rules
// match every path, so a path no rule matches was not there when it sealed.
bool isOmitted(const std::vector<Rule>& rules, bool haveRules, const std::string& relative) {
    if (!haveRules) return false;
    const Rule* best = nullptr;
    for (const Rule& rule : rules)
        if (::regexec(rule.pattern.get(), relative.c_str(), 0, nullptr, 0) == 0 &&
            (!best || rule.weight > best->weight))
            best = &rule;
    return best && best->omit;
}

// A seal entry, as files2 or files gives it.
struct SealEntry {
    std::optional<std::string> sha1, sha256; // "hash", "hash2" (files: the data itself)
    std::optional<std::string> symlink;
    std::optional<std::string> cdhash; // nested code: the cdhash its signature had when sealed
    bool optional = false;
    bool nested = false; // has a "requirement": code with a signature of its own
};

std::optional<SealEntry> readEntry(const platform::PropertyListValue& value) {
    using Kind = platform::PropertyListValue::Kind;
    SealEntry entry;
    if (value.kind == Kind::data) {
        entry.sha1 = value.bytes;
        return entry;
    }
    const auto* fields = value.dictionary();
    if (!fields) return std::nullopt;
    for (const auto& field : *fields) {
        if (field.key == "hash" && field.value.kind == Kind::data)
            entry.sha1 = field.value.bytes;
        else if (field.key == "hash2" && field.value.kind == Kind::data)
            entry.sha256 = field.value.bytes;
        else if (field.key == "symlink" && field.value.kind == Kind::string)
            entry.symlink = field.value.bytes;
        else if (field.key == "optional" && field.value.kind == Kind::boolean)
            entry.optional = field.value.boolean;
        else if (field.key == "requirement")
            entry.nested = true;
        else if (field.key == "cdhash" && field.value.kind == Kind::data)
            entry.cdhash = field.value.bytes;
    }
    if (!entry.nested && !entry.symlink && !entry.sha1 && !entry.sha256) return std::nullopt;
    return entry;
}

class BundleCheck final {
public:
    BundleCheck(const Options& options, int depth) : options_(options), depth_(depth) {}

    // With `cdhashes`, receives those of the main executable (see verifyCode).
    std::optional<std::string> run(const std::string& bundle, std::vector<std::string>* cdhashes = nullptr);

private:
    std::optional<std::string> checkEntry(const std::string& root, const std::string& key, const SealEntry& entry);
    std::optional<std::string> checkUnsealed(const std::string& bundle, const std::string& root,
                                             const std::set<std::string>& exempt,
                                             const std::set<std::string>& nestedFolders, const std::vector<Rule>& rules,
                                             bool haveRules);

    const Options& options_;
    int depth_;
};

std::optional<std::string> verifyAt(const std::string& path, const Options& options, int depth,
                                    std::vector<std::string>* cdhashes = nullptr) {
    if (depth > maxNesting) return path + ": nested code goes too deep";
    struct stat status {};
    if (!lstatOf(path, status)) return path + " does not exist";
    if (S_ISDIR(status.st_mode)) return BundleCheck(options, depth).run(path, cdhashes);
    return detail::verifyCode(path, options, nullptr, cdhashes);
}

std::optional<std::string> BundleCheck::run(const std::string& bundle, std::vector<std::string>* cdhashes) {
    // Where the bundle keeps its content: Contents/ (an application), a
    // framework's current version, or the bundle folder itself.
    std::string root = bundle;
    bool contentsStyle = false;
    if (isRealFolder(appendingPath(bundle, "Contents"))) {
        root = appendingPath(bundle, "Contents");
        contentsStyle = true;
    } else if (const auto current = linkTarget(appendingPath(bundle, "Versions/Current"))) {
        if (!isPlainRelativePath(*current) || current->find('/') != std::string::npos)
            return bundle + ": its current version link leads elsewhere";
        root = appendingPath(bundle, "Versions/" + *current);
        if (!isRealFolder(appendingPath(bundle, "Versions")) || !isRealFolder(root))
            return bundle + ": its current version is missing";
    }

    std::string infoRelative = "Info.plist";
    if (!contentsStyle && !exists(appendingPath(root, infoRelative))) infoRelative = "Resources/Info.plist";
    BundleContext context;
    if (!realFoldersOnTheWay(root, infoRelative)) return bundle + ": its Info.plist lies behind a link";
    context.infoPlist =
        platform::readRegularFile(appendingPath(root, infoRelative), platform::maximumPropertyListFileSize, false);
    if (!context.infoPlist) return bundle + " has no readable Info.plist";
    const auto info = platform::parsePropertyList(*context.infoPlist);
    const auto executableName = info ? info->string("CFBundleExecutable") : std::nullopt;
    if (!executableName || !InstalledApp::isUsableExecutableName(*executableName))
        return bundle + ": its Info.plist names no main executable";
    const std::string executableRelative = contentsStyle ? "MacOS/" + *executableName : *executableName;

    if (!realFoldersOnTheWay(root, executableRelative)) return bundle + ": its main executable lies behind a link";
    const std::string sealPath = appendingPath(root, "_CodeSignature/CodeResources");
    struct stat sealStatus {};
    const bool haveSeal = lstatOf(sealPath, sealStatus);
    if (haveSeal && !realFoldersOnTheWay(root, "_CodeSignature/CodeResources"))
        return bundle + ": its resource seal lies behind a link";
    if (haveSeal) {
        if (!S_ISREG(sealStatus.st_mode)) return bundle + ": its resource seal is not a regular file";
        context.codeResources = platform::readRegularFile(sealPath, platform::maximumPropertyListFileSize, false);
        if (!context.codeResources) return bundle + ": its resource seal cannot be read";
    }
    if (auto why = detail::verifyCode(appendingPath(root, executableRelative), options_, &context, cdhashes))
        return why;

    std::set<std::string> exempt = {infoRelative, executableRelative};
    std::set<std::string> nestedFolders = {"_CodeSignature"};
    std::vector<Rule> rules;
    bool haveRules = false;
    if (context.codeResources) {
        const auto seal = platform::parsePropertyList(*context.codeResources);
        if (!seal || !seal->dictionary()) return bundle + ": its resource seal is not a property list";
        const auto* files = seal->find("files2");
        const auto* ruleSet = seal->find("rules2");
        if (!files) {
            files = seal->find("files");
            ruleSet = seal->find("rules");
        }
        if (!files || !files->dictionary()) return bundle + ": its resource seal lists no files";
        haveRules = ruleSet && ruleSet->dictionary();
        rules = readRules(ruleSet);
        for (const auto& item : *files->dictionary()) {
            if (!isPlainRelativePath(item.key)) return bundle + ": its resource seal names a path outside it";
            const auto entry = readEntry(item.value);
            if (!entry) return bundle + ": its resource seal entry for " + item.key + " is damaged";
            if (auto why = checkEntry(root, item.key, *entry)) return bundle + ": " + *why;
            (entry->nested ? nestedFolders : exempt).insert(item.key);
        }
    }
    if (options_.strict)
        if (auto why = checkUnsealed(bundle, root, exempt, nestedFolders, rules, haveRules))
            return bundle + ": " + *why;
    return std::nullopt;
}

std::optional<std::string> BundleCheck::checkEntry(const std::string& root, const std::string& key,
                                                   const SealEntry& entry) {
    const std::string path = appendingPath(root, key);
    if (!realFoldersOnTheWay(root, key)) return key + " lies behind a link";
    struct stat status {};
    if (!lstatOf(path, status)) {
        if (entry.optional) return std::nullopt;
        return key + " is missing";
    }
    if (entry.symlink) {
        if (!S_ISLNK(status.st_mode)) return key + " should be a symbolic link";
        if (linkTarget(path) != entry.symlink) return key + " links somewhere else";
        return std::nullopt;
    }
    if (entry.nested) {
        if (!options_.deep) return std::nullopt;
        if (S_ISLNK(status.st_mode)) return key + " is nested code replaced by a link";
        std::vector<std::string> cdhashes;
        if (auto why = verifyAt(path, options_, depth_ + 1, &cdhashes)) return "nested code: " + *why;
        // The seal names the nested code's own signature: code signed anew,
        // however well, is other code.
        if (entry.cdhash) {
            if (std::find(cdhashes.begin(), cdhashes.end(), *entry.cdhash) == cdhashes.end())
                return key + " is nested code other than the code that was sealed";
        } else if (options_.strict) {
            return key + " is nested code the seal does not name by its cdhash";
        }
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) return key + " is not a regular file";
    if (entry.sha256) {
        if (detail::digestOfFile(2, path) != entry.sha256) return key + " was modified";
    } else if (entry.sha1) {
        if (detail::digestOfFile(1, path) != entry.sha1) return key + " was modified";
    }
    return std::nullopt;
}

// Strict: every file of the bundle is sealed, omitted by the rules, or part of
// nested code; no link leads out of the bundle; nothing but folders, files and
// links is there.
std::optional<std::string> BundleCheck::checkUnsealed(const std::string& bundle, const std::string& root,
                                                      const std::set<std::string>& exempt,
                                                      const std::set<std::string>& nestedFolders,
                                                      const std::vector<Rule>& rules, bool haveRules) {
    struct Pending {
        std::string path, relative; // relative to the bundle folder
    };
    std::vector<Pending> folders = {{bundle, ""}};
    const std::string rootRelative = root == bundle ? "" : root.substr(bundle.size() + 1);
    std::size_t entries = 0;
    while (!folders.empty()) {
        const Pending folder = std::move(folders.back());
        folders.pop_back();
        const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return folder.path + " cannot be read";
        DIR* listing = ::fdopendir(fd);
        if (!listing) {
            ::close(fd);
            return folder.path + " cannot be read";
        }
        std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
        while (const dirent* item = ::readdir(listing)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..") continue;
            if (++entries > maxEntries) return std::string("it holds too many files to check");
            const std::string path = appendingPath(folder.path, name);
            const std::string relative = folder.relative.empty() ? name : folder.relative + "/" + name;
            struct stat status {};
            if (::fstatat(::dirfd(listing), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                return relative + " cannot be read";

            // What lies below the content root is named relative to it.
            const bool belowRoot = rootRelative.empty() || relative.starts_with(rootRelative + "/");
            const std::string sealed = !belowRoot ? std::string()
                : rootRelative.empty()            ? relative
                                                  : relative.substr(rootRelative.size() + 1);
            if (S_ISLNK(status.st_mode)) {
                const auto target = linkTarget(path);
                if (!target || !staysInside(folder.relative, *target)) return relative + " links out of the bundle";
            }
            if (S_ISDIR(status.st_mode)) {
                if (belowRoot && nestedFolders.count(sealed)) continue;
                // Folders on the way to the content root are walked; any other
                // folder outside it is content the seal cannot cover.
                if (!belowRoot && relative != rootRelative && !rootRelative.starts_with(relative + "/"))
                    return relative + " is not sealed";
                folders.push_back({path, relative});
                continue;
            }
            if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
                return relative + " is neither a file, a folder nor a link";
            if (!belowRoot) {
                // Outside the content root only the framework's links may stand.
                if (S_ISLNK(status.st_mode)) continue;
                return relative + " is not sealed";
            }
            if (exempt.count(sealed) || nestedFolders.count(sealed)) continue;
            if (!isOmitted(rules, haveRules, sealed)) return sealed + " is not sealed";
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> verify(const std::string& path, const Options& options) {
    if (path.empty()) return std::string("no path was given");
    Options effective = options;
    if (effective.deep) effective.strict = true;
    return verifyAt(cleanPath(path), effective, 0);
}

} // namespace brightnook::SignatureCheck
