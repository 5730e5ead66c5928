// brightnook-catalog-bench: generates a sandbox of applications and their
// leftovers, or runs one catalog scan over such a sandbox.
//
//   brightnook-catalog-bench --generate <root> <apps>   <apps> bundles, 100 leftover files each
//   brightnook-catalog-bench <root>                     apps, reports, leftovers, bytes, seconds, peak KiB
#include "core/inventory/Catalog.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace brightnook;

namespace {

// Creates each leading part of the path in turn. The search starts at 1, so an absolute path does
// not yield an empty first part: for "/a/b" it makes "/a", then "/a/b", where substr with npos
// takes the whole string. EEXIST is accepted, so folders that are already there do no harm.
bool makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

bool writeFile(const std::string& path, const std::string& content) {
    const std::size_t slash = path.rfind('/');
    // A path without a slash gets no folders made.
    if (slash != std::string::npos && !makeFolders(path.substr(0, slash))) return false;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The cast keeps a −1 from write from being compared as a huge unsigned number. A short write
    // counts as a failure.
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // The file is closed even after a failed write, and a failing close also makes the result
    // false.
    return ::close(fd) == 0 && ok;
}

std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
        "</dict>\n</plist>\n";
}

std::string entry(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>\n";
}

// One application with 100 leftover files spread over the Library folders the
// finder searches, as real apps leave them: identifier folders, a vendor
// folder, preferences, a container, crash reports and a launch agent.
bool generateApp(const SystemPaths& paths, int i) {
    const std::string n = std::to_string(i);
    const std::string vendor = "Vendor" + n;
    const std::string name = "App " + n;
    const std::string id = "com.vendor" + n + ".app" + n;
    // Apps alternate between the first two application roots, and every third one sits in a folder
    // of its own name: i = 3 gives roots[1]/App 3/App 3.app.
    const std::string bundle = paths.applicationRoots[i % 2] + "/" + (i % 3 == 0 ? name + "/" : "") + name + ".app";
    if (!writeFile(bundle + "/Contents/Info.plist",
                   plist(entry("CFBundleIdentifier", id) + entry("CFBundleName", name) +
                         entry("CFBundleShortVersionString", "1." + n))))
        return false;
    // The bundle data cycles through 4, 8, 12 and 16 KiB: i = 5 gives 4096 × 2 = 8192 bytes.
    if (!writeFile(bundle + "/Contents/Resources/data", std::string(4096 * (1 + i % 4), 'x'))) return false;

    const std::string user = paths.userLibrary();
    const std::string system = paths.systemLibrary();
    bool ok = true;
    int files = 0;
    // Once a write fails, ok stays false and the later writes are skipped, but files still counts,
    // so the loop below ends all the same.
    const auto add = [&](const std::string& path, std::size_t size) {
        ok = ok && writeFile(path, std::string(size, 'x'));
        ++files;
    };
    // Sizes run from 0 to 600 bytes, and every seventh file (k = 0, 7, 14, …) is empty.
    for (int k = 0; k < 40; ++k) add(user + "/Application Support/" + id + "/f" + std::to_string(k), 100 * (k % 7));
    for (int k = 0; k < 30; ++k) add(user + "/Caches/" + id + "/c" + std::to_string(k), 2000);
    for (int k = 0; k < 10; ++k) add(user + "/Containers/" + id + "/Data/d" + std::to_string(k), 500);
    for (int k = 0; k < 10; ++k)
        add(system + "/Application Support/" + vendor + "/" + name + "/s" + std::to_string(k), 300);
    for (int k = 0; k < 5; ++k)
        add(user + "/Logs/DiagnosticReports/App" + n + "-2024-05-" + std::to_string(10 + k) + "-1200.ips", 800);
    add(user + "/Preferences/" + id + ".plist", 200);
    add(user + "/Saved Application State/" + id + ".savedState/window", 100);
    add(user + "/HTTPStorages/" + id + "/cookies", 100);
    ok = ok &&
        writeFile(user + "/LaunchAgents/" + id + ".agent.plist",
                  plist(entry("Label", id + ".agent") + "<key>ProgramArguments</key><array><string>" + bundle +
                        "/Contents/MacOS/agent</string></array>\n"));
    // The launch agent is written directly rather than through add, so it is counted by hand here.
    ++files;
    // 40 + 30 + 10 + 10 + 5 + 3 + 1 = 99 files so far, so this loop adds exactly one more.
    for (; files < 100;) add(user + "/Application Support/" + id + "/more/m" + std::to_string(files), 10);
    return ok;
}

int generate(const std::string& root, int apps) {
    const SystemPaths paths = SystemPaths::sandbox(root);
    for (int i = 0; i < apps; ++i)
        if (!generateApp(paths, i)) {
            std::fprintf(stderr, "brightnook-catalog-bench: cannot write below %s: %s\n", root.c_str(),
                         std::strerror(errno));
            return 1;
        }
    // Unrelated entries every pass must look at and leave alone.
    for (int k = 0; k < apps; ++k) {
        // These writes are not checked and do not change the exit code.
        writeFile(paths.userLibrary() + "/Caches/org.unrelated.tool" + std::to_string(k) + "/x", "x");
        writeFile(paths.userLibrary() + "/Preferences/org.unrelated.tool" + std::to_string(k) + ".plist", "x");
    }
    return 0;
}

int scan(const std::string& root) {
    const SystemPaths paths = SystemPaths::sandbox(root);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<AppReport> reports = Catalog::scan(paths, {}, nullptr);
    // Only Catalog::scan is timed; the totals are added up after the clock stops.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::size_t leftovers = 0;
    std::int64_t bytes = 0;
    for (const AppReport& report : reports) {
        leftovers += report.leftovers.size();
        bytes += report.totalSize();
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("reports %zu leftovers %zu bytes %lld seconds %.3f peak_kib %ld\n", reports.size(), leftovers,
                static_cast<long long>(bytes), seconds, usage.ru_maxrss);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which generates no apps and still returns 0.
    if (argc == 4 && std::string(argv[1]) == "--generate") return generate(argv[2], std::atoi(argv[3]));
    if (argc == 2) return scan(argv[1]);
    std::fprintf(stderr,
                 "usage: brightnook-catalog-bench --generate <root> <apps> | brightnook-catalog-bench <root>\n");
    // Any other argument count prints the usage and exits with 2.
    return 2;
}
