/*
 * Finds the folder that holds the running executable and reads the string values from the
 * top-level dictionary of an Info.plist file in that folder. realBundle computes this once and
 * caches it. mainBundle returns a copy of the test override while one is set, and otherwise a copy
 * of that cached result. setMainBundleForTesting sets or clears the override under the same mutex.
 */
#include "core/platform/MainBundle.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <plist/plist.h>
#include <sstream>
#include <unistd.h>

namespace brightnook::platform {

namespace {

// Guards testBundle(); both mainBundle and setMainBundleForTesting lock it before touching the
// override.
std::mutex overrideLock;
std::optional<MainBundleInfo>& testBundle() {
    static std::optional<MainBundleInfo> value;
    return value;
}

std::string executableFolder() {
    const std::string buffer = runningExecutable();
    // Examples: "/opt/app/bin/tool" gives "/opt/app/bin", and "/tool" gives "/" rather than an
    // empty string. A path with no slash, including the empty result of a failed readlink, gives
    // an empty string, which realBundle treats as no folder.
    const size_t slash = buffer.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

// The string values of the top-level dictionary of our own Info.plist.
std::map<std::string, std::string> readInfo(const std::string& file) {
    std::map<std::string, std::string> info;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return info;
    const std::string data((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // Empty files and files over 1 MiB (1 << 20 bytes) give an empty map without being parsed.
    if (data.empty() || data.size() > (1u << 20)) return info;

    plist_t root = nullptr;
    if (data.starts_with("bplist00"))
        plist_from_bin(data.data(), static_cast<uint32_t>(data.size()), &root);
    else
        plist_from_xml(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (root == nullptr) return info;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(root, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(root, iterator, &key, &value);
            // A null key from the iterator marks the end of the dictionary.
            if (key == nullptr) break;
            if (value != nullptr && plist_get_node_type(value) == PLIST_STRING) {
                uint64_t length = 0;
                const char* text = plist_get_string_ptr(value, &length);
                if (text != nullptr) info[key] = std::string(text, static_cast<size_t>(length));
            }
            // Every key the iterator hands out is freed, whether or not its value was kept.
            free(key);
        }
        free(iterator);
    }
    plist_free(root);
    return info;
}

const MainBundleInfo& realBundle() {
    // Built only on the first call; later changes to the executable or its Info.plist are not
    // seen.
    static const MainBundleInfo bundle = [] {
        MainBundleInfo result;
        result.path = executableFolder();
        if (!result.path.empty())
            result.info = readInfo(result.path == "/" ? "/Info.plist" : result.path + "/Info.plist");
        return result;
    }();
    return bundle;
}

} // namespace

std::string runningExecutable() {
    std::string buffer(4096, '\0');
    for (;;) {
        // readlink writes no terminating NUL and silently truncates. A result that fills the whole
        // buffer may be cut short, so the buffer doubles (4096, 8192, …) and the call is retried.
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) return {};
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

MainBundleInfo mainBundle() {
    {
        std::lock_guard guard(overrideLock);
        if (testBundle()) return *testBundle();
    }
    return realBundle();
}

void setMainBundleForTesting(std::optional<MainBundleInfo> bundle) {
    std::lock_guard guard(overrideLock);
    // Passing std::nullopt clears the override, so mainBundle goes back to the cached real bundle.
    testBundle() = std::move(bundle);
}

} // namespace brightnook::platform
