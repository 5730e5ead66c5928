// Property lists from the outside, through the readers that take them in: the
// plist layer with its typed getters, an app bundle's Info.plist, and a launch
// job. Bad input must never crash, hang or leak. The readers run on a thread
// with the stack the scanner gives them, so input that nests too deep for it
// crashes here as it would in a scan.
#include "core/foundation/Patience.h"
#include "core/inventory/AppScanner.h"
#include "core/inventory/Collector.h"
#include "core/inventory/LeftoverFinder.h"
#include "core/inventory/Owners.h"
#include "core/platform/PropertyList.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace brightnook;

struct Scene {
    std::string root;
    std::string bundle;
    std::string job;
    SystemPaths paths;
    std::vector<InstalledApp> apps;

    Scene() {
        char pattern[] = "/tmp/fuzz_plist.XXXXXX";
        root = ::mkdtemp(pattern);
        paths = SystemPaths::sandbox(root);
        for (const char* folder : {"/Applications", "/Applications/Fuzz.app", "/Applications/Fuzz.app/Contents",
                                   "/home", "/home/Library", "/home/Library/LaunchAgents"})
            ::mkdir((root + folder).c_str(), 0755);
        bundle = root + "/Applications/Fuzz.app";
        job = root + "/home/Library/LaunchAgents/com.acme.tool.job.plist";
        InstalledApp app;
        app.url = bundle;
        app.name = "Fuzz";
        app.bundleID = "com.acme.tool";
        app.privilegedHelpers = {"com.acme.tool.helper"};
        apps.push_back(app);
    }

    ~Scene() {
        ::unlink((bundle + "/Contents/Info.plist").c_str());
        ::unlink(job.c_str());
        for (const char* folder : {"/home/Library/LaunchAgents", "/home/Library", "/home",
                                   "/Applications/Fuzz.app/Contents", "/Applications/Fuzz.app", "/Applications", ""})
            ::rmdir((root + folder).c_str());
    }
};

void write(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    ::close(fd);
}

struct Input {
    const uint8_t* data;
    size_t size;
};

void* readAll(void* argument) {
    static Scene scene;
    const auto* input = static_cast<const Input*>(argument);
    const uint8_t* data = input->data;
    const size_t size = input->size;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto value = platform::parsePropertyList(bytes)) {
        (void)value->string("CFBundleIdentifier");
        (void)value->stringList("ProgramArguments");
        if (const platform::PropertyListValue* helpers = value->find("SMPrivilegedExecutables")) (void)helpers->keys();
    }

    write(scene.bundle + "/Contents/Info.plist", data, size);
    (void)AppScanner::read(scene.bundle);

    write(scene.job, data, size);
    const LeftoverFinder finder(scene.paths);
    const Owners owners(scene.apps);
    Collector collector(scene.apps);
    const auto locations = finder.locations();
    (void)finder.addLaunchJob(scene.job, locations[16], owners, collector);
    (void)collector.result();
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Joined before the next input, so one input's files never meet another's.
    Input input{data, size};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, Patience::stackSize) != 0 ||
        pthread_create(&thread, &attributes, readAll, &input) != 0)
        abort();
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    return 0;
}
