#include "core/platform/ControlGroups.h"

#include "core/platform/Mounts.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace brightnook {
namespace {

constexpr uid_t user = 65534;
constexpr const char* name = "brightnook-test-own";

// The folder the unified hierarchy is mounted on, with its top there; empty
// when none is.
std::string unifiedTop() {
    for (const platform::MountEntry& mount : platform::mounts())
        if (mount.fileSystem == "cgroup2" && mount.root == "/") return mount.point;
    return {};
}

// The folder of the calling process's group, as /proc tells it.
std::string ownGroup(const std::string& top) {
    std::ifstream file("/proc/self/cgroup");
    for (std::string line; std::getline(file, line);)
        if (line.starts_with("0::/")) return line == "0::/" ? top : top + line.substr(3);
    return {};
}

bool writeText(const std::string& path, const std::string& text) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0) return false;
    const bool written = ::write(file, text.data(), text.size()) == ssize_t(text.size());
    ::close(file);
    return written;
}

// Whether the group at `folder`, every file in it and every group above it
// up to `top` are root's alone.
bool isRootsAlone(std::string folder, const std::string& top) {
    const auto alone = [](const std::string& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && status.st_uid == 0 && (status.st_mode & 022) == 0;
    };
    for (; folder.size() >= top.size(); folder = folder.substr(0, folder.rfind('/'))) {
        if (!alone(folder)) return false;
        for (const char* file : {"cgroup.procs", "cgroup.freeze", "cgroup.kill", "cgroup.subtree_control"})
            if (::access((folder + "/" + file).c_str(), F_OK) == 0 && !alone(folder + "/" + file)) return false;
    }
    return true;
}

// Groups a test makes, each killed and removed (the deepest first) when the
// list goes.
class Groups {
public:
    Groups() = default;
    Groups(const Groups&) = delete;
    Groups& operator=(const Groups&) = delete;
    ~Groups() {
        for (auto group = made_.rbegin(); group != made_.rend(); ++group) {
            writeText(*group + "/cgroup.kill", "1");
            test::waitUntil([&] { return ::rmdir(group->c_str()) == 0 || errno == ENOENT; });
        }
    }
    // Makes the group `path`: root's, or handed to `user` as a desktop
    // session delegates one. False when it cannot be made.
    bool make(const std::string& path, bool users) {
        if (::mkdir(path.c_str(), 0755) != 0) return false;
        made_.push_back(path);
        if (users) {
            ::chown(path.c_str(), user, user);
            for (const char* file :
                 {"cgroup.procs", "cgroup.threads", "cgroup.subtree_control", "cgroup.freeze", "cgroup.kill"})
                ::chown((path + "/" + file).c_str(), user, user);
        }
        return true;
    }

private:
    std::vector<std::string> made_;
};

// What a process started in `start` finds: the group it runs in after
// enterRootsControlGroup (or why not), the group made, and whether the group
// is gone and the process back at the top after leaveOwnControlGroup. Run in
// a forked child.
std::string enterAndLeave(const std::string& top, const std::string& start) {
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string said;
        if (!writeText(start + "/cgroup.procs", std::to_string(::getpid()))) {
            said = "cannot start there";
        } else {
            platform::OwnControlGroup group;
            const auto why = platform::enterRootsControlGroup(name, group);
            said = why ? "not moved: " + *why : "in " + ownGroup(top) + ", made " + group.made;
            platform::leaveOwnControlGroup(group);
            struct stat status {};
            if (!group.made.empty())
                said += ::lstat(group.made.c_str(), &status) != 0 && ownGroup(top) == top
                    ? ", gone"
                    : ", left in " + ownGroup(top);
        }
        ::write(pipe[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(got));
    ::close(pipe[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return "not run";
    return said;
}

// A process started in a group anybody but root may change (the group, a
// file in it, or a group above it) moves into a group of its own under the
// deepest group of root's above it, and that group goes when it leaves; in
// a group of root's it stays.
TEST(ControlGroups, AProcessLeavesEveryGroupAnybodyButRootMayChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root makes control groups and moves into them";
    const std::string top = unifiedTop();
    if (top.empty()) GTEST_SKIP() << "no unified control group hierarchy is mounted here";
    const std::string here = ownGroup(top);
    if (!isRootsAlone(here, top)) GTEST_SKIP() << "the test runs in a control group that is not root's alone";
    const std::string base = here + "/brightnook-test-groups." + std::to_string(::getpid());
    Groups groups;
    if (!groups.make(base, false)) GTEST_SKIP() << "cannot make a control group here: " << std::strerror(errno);
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, bool>> groups; // below `base`, and whether each is the user's
        std::function<void()> before;
        std::string start, said; // below `base`; `said` with <made> for the made group's folder
    };
    const std::string made = base + "/" + name + ".";
    const std::vector<Case> cases = {
        {"a group of root's", {{"roots", false}}, [] {}, "/roots", "in " + base + "/roots, made "},
        {"a group of the user's", {{"users", true}}, [] {}, "/users", "in " + made},
        {"the user's group in the user's",
         {{"outer", true}, {"outer/inner", true}},
         [] {},
         "/outer/inner",
         "in " + made},
        {"root's group in the user's", {{"held", true}, {"held/roots", false}}, [] {}, "/held/roots", "in " + made},
        {"a group of root's whose freeze anybody may write",
         {{"open", false}},
         [&] { ::chmod((base + "/open/cgroup.freeze").c_str(), 0666); },
         "/open",
         "in " + made},
    };
    for (const Case& c : cases) {
        for (const auto& [path, users] : c.groups) ASSERT_TRUE(groups.make(base + "/" + path, users)) << c.label;
        c.before();
        const std::string said = enterAndLeave(top, base + c.start);
        if (c.said.ends_with(made)) {
            // The group is named by the process's number, unknown beforehand.
            ASSERT_TRUE(said.starts_with(c.said) && said.find(',') != std::string::npos) << c.label << ": " << said;
            const std::string number = said.substr(c.said.size(), said.find(',') - c.said.size());
            EXPECT_EQ(said, c.said + number + ", made " + made + number + ", gone") << c.label;
        } else {
            EXPECT_EQ(said, c.said) << c.label;
        }
    }
}

} // namespace
} // namespace brightnook
