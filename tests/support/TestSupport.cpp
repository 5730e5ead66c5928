/*
 * Helpers for tests: temporary folders, file reading and writing, deep folder trees, tool lookup
 * and running code as an unprivileged user. Most are thin wrappers over POSIX and std::filesystem
 * that swallow errors; makeFolders, writeFile and readFile report nothing, so callers check by
 * reading back.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace brightnook::test {

TempDir::TempDir() {
    // mkdtemp fills in the XXXXXX in place, hence a writable string; canonical resolves a
    // symlinked temp folder so paths match what the code under test reports.
    std::string pattern = (fs::temp_directory_path() / "brightnook-test.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again first: tests take write bits away.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ec);
}

void makeFolders(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

void writeFile(const std::string& path, std::string_view content) {
    makeFolders(fs::path(path).parent_path().string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool makeDeepTree(const std::string& top, int levels, std::string_view content) {
    makeFolders(top);
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool made = folder >= 0;
    // Each pass writes "file" into the open folder, then makes and opens "d" unless it is the last
    // level; levels 3 gives top/file, top/d/file and top/d/d/file.
    for (int level = 0; made && level < levels; ++level) {
        const int file = ::openat(folder, "file", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A short write counts as a failure.
        made = file >= 0 && ::write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        if (file >= 0) ::close(file);
        int next = -1;
        if (made && level + 1 < levels)
            made = ::mkdirat(folder, "d", 0755) == 0 &&
                (next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0;
        ::close(folder);
        folder = next;
    }
    // Every pass closes its own folder, so this is still open only when the loop never ran (levels
    // 0 or less).
    if (folder >= 0) ::close(folder);
    return made;
}

bool inCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

std::string findTool(std::string_view name) {
    if (name.empty()) return {};
    // An absolute path is checked as given, without searching PATH.
    if (name.front() == '/') return ::access(std::string(name).c_str(), X_OK) == 0 ? std::string(name) : std::string();
    const char* pathVar = std::getenv("PATH");
    std::string dirs = pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin";
    std::stringstream stream(dirs);
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        // Empty PATH entries are skipped rather than taken as the current folder.
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

int runAsNobody(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Not root: the checks already hold for the current user.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            _exit(254);
        // Exit code 253 means body threw; body's own result is cut to 0..255 by the exit status.
        // _exit skips the parent's atexit handlers.
        int code = 255;
        try {
            code = body();
        } catch (...) {
            code = 253;
        }
        _exit(code);
    }
    int status = 0;
    // The wait is retried on EINTR; a child ended by a signal yields -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace brightnook::test
