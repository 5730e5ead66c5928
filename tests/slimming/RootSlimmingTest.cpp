#include "core/slimming/RootSlimming.h"

#include "SlimFixture.h"
#include "core/platform/Descriptor.h"
#include "core/platform/FileCopies.h"
#include "core/platform/Mounts.h"
#include "core/platform/Trash.h"
#include "core/slimming/Slimmer.h"
#include "support/MachOFixtures.h"
#include "support/MountNamespace.h"
#include "support/Polling.h"
#include "support/PowerCut.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace brightnook;
using namespace brightnook::test;
namespace fs = std::filesystem;

namespace {

RootSlimming::Request sample() {
    RootSlimming::Request request;
    request.kind = RootSlimming::Request::Kind::restore;
    // Every byte a path may hold, shell quotes and line feeds among them.
    request.folder = std::string("/Apps/it's \"here\"\n\xff\x01 end", 24);
    request.folderIdentity = {1, 2, 3};
    request.name = "Name'; rm -rf ~ #.app";
    request.app = {4, 5, 0};
    request.staging = ".Brightnook-root-ABC";
    request.originalPlace = "/home/u/.local/share/Trash/files/Name (original with Intel code)";
    request.originalPlaceIdentity = {6, 7, 8};
    request.original = {9, 10, 11};
    request.copyPlace = "/x\nrequest slim\nend";
    request.copyPlaceIdentity = {12, 13, 14};
    request.copy = SlimIdentity{15, 16, 17};
    request.files = {{"Contents/MacOS/Name", 1000, false}, {"Contents/Frameworks/A B/C\n", 5, true}};
    return request;
}

} // namespace

TEST(RootSlimming, RequestsTravelAsLinesOfWordsAndComeBackByteForByte) {
    RootSlimming::Request settle = sample();
    settle.kind = RootSlimming::Request::Kind::settle;
    settle.copy.reset();
    settle.files.clear();
    const std::vector<RootSlimming::Request> requests = {sample(), settle};
    const std::string text = RootSlimming::encode(requests);
    // Nothing a here-document or the shell could read as its own.
    for (const char c : text)
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '\n' || c == ':' || c == '-')
            << int(c);
    EXPECT_EQ(RootSlimming::decode(text), requests);
    EXPECT_EQ(RootSlimming::decode(""), std::vector<RootSlimming::Request>{});
}

TEST(RootSlimming, RequestsThatDoNotDecodeAreRefusedWhole) {
    const std::string good = RootSlimming::encode({sample()});
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no end", good.substr(0, good.rfind("end"))},
        {"a request inside a request", "request slim\n" + good},
        {"an unknown kind", "request delete\nend\n"},
        {"an unknown line", "request slim\nremove x2f 1:2:3\nend\n"},
        {"a word too many", "request slim\nstaging x41 x42\nend\n"},
        {"a path not in hexadecimal", "request slim\nstaging /etc\nend\n"},
        {"upper-case hexadecimal", "request slim\nstaging x4A\nend\n"},
        {"half a byte", "request slim\nstaging x414\nend\n"},
        {"an identity that is not one", "request slim\nfolder x2f 1:2\nend\n"},
        {"a file without its flag", "request slim\nfile x41 10\nend\n"},
        {"a file with a size that is not a number", "request slim\nfile x41 ten 0\nend\n"},
        {"a line outside any request", "staging x41\n"},
        {"an owner, which the helper takes from the disk alone", "request slim\napp x412e617070 1:2:3 x303a30\nend\n"},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(RootSlimming::decode(text), std::nullopt) << name;
}

TEST(RootSlimming, FieldsWithANulOrBeyondTheirBoundsAndNamesThatAreNoAppsAreRefused) {
    const auto with = [](const std::function<void(RootSlimming::Request&)>& change) {
        RootSlimming::Request request = sample();
        change(request);
        return RootSlimming::encode({request});
    };
    std::string manyFiles = "request slim\napp x412e617070 1:2:3\n";
    for (std::size_t i = 0; i <= RootSlimming::maximumFiles; ++i) manyFiles += "file x41 1 0\n";
    manyFiles += "end\n";
    std::string manyRequests;
    for (std::size_t i = 0; i <= RootSlimming::maximumRequests; ++i)
        manyRequests += "request settle\napp x412e617070 1:2:3\nend\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a name of .. and a NUL", with([](auto& r) { r.name = std::string("..\0", 3); })},
        {"a name with a NUL before .app", with([](auto& r) { r.name = std::string("..\0.app", 7); })},
        {"a name that is not an app's", with([](auto& r) { r.name = "bin"; })},
        {"a name of .app alone", with([](auto& r) { r.name = ".app"; })},
        {"a name of two components", with([](auto& r) { r.name = "a/b.app"; })},
        {"a name over 255 bytes", with([](auto& r) { r.name = std::string(252, 'a') + ".app"; })},
        {"a folder with a NUL", with([](auto& r) { r.folder = std::string("/etc\0/x", 7); })},
        {"a carrier with a NUL", with([](auto& r) { r.originalPlace = std::string("/a\0", 3); })},
        {"a file with a NUL", with([](auto& r) { r.files[0].relativePath = std::string("a\0b", 3); })},
        {"a folder over the bound",
         with([](auto& r) { r.folder = "/" + std::string(RootSlimming::maximumPath, 'a'); })},
        {"a negative size", with([](auto& r) { r.files[0].intelBytes = -1; })},
        {"a request without an app", "request slim\nend\n"},
        {"more file lines than a request may hold", manyFiles},
        {"more requests than a run may hold", manyRequests},
        {"more than the helper reads", std::string(RootSlimming::maximumInput + 1, '\n')},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(RootSlimming::decode(text), std::nullopt) << name;
    EXPECT_FALSE(RootSlimming::isAppName(std::string("..\0", 3)));
    EXPECT_TRUE(RootSlimming::isAppName(std::string(251, 'a') + ".app"));
}

TEST(RootSlimming, TheShippedHelperHasNoTestHooks) {
    const std::string shipped = readFile(BRIGHTNOOK_SHIPPED_HELPER);
    const std::string testing = readFile(BRIGHTNOOK_HELPER_TOOL);
    for (const char* hook : {"BRIGHTNOOK_HELPER_STOP_AT", "BRIGHTNOOK_HELPER_RECORD"}) {
        EXPECT_EQ(shipped.find(hook), std::string::npos) << hook;
        EXPECT_NE(testing.find(hook), std::string::npos) << hook;
    }
}

TEST(RootSlimming, TheHelperReadsNoMoreThanItsBound) {
    TempDir dir;
    writeFile(dir / "input", std::string(RootSlimming::maximumInput + 1, '\n'));
    const std::string command =
        std::string("'") + BRIGHTNOOK_SHIPPED_HELPER + "' < '" + (dir / "input") + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

namespace {

SlimIdentity identity(const std::string& path) {
    const auto found = platform::identityOf(path);
    if (!found) return {};
    return {found->device, found->inode, found->birth};
}

void chownTree(const std::string& path, uid_t user, gid_t group) {
    ::lchown(path.c_str(), user, group);
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path)) ::lchown(entry.path().c_str(), user, group);
}

// Root-owned stand-ins for system folders and an app installed for all
// users, beside the folders of an ordinary user (nobody, 65534) who asks.
class HostileRequests : public ::testing::Test {
protected:
    static constexpr uid_t user = 65534;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the helper's checks are of what root may do for a user";
        if (!hasMachOFixture("universal-signed")) {
            if (inCI()) FAIL() << "missing Mach-O fixture";
            GTEST_SKIP() << "missing Mach-O fixture";
        }
        ::chmod(root_.path().c_str(), 0755);
        for (const char* folder : {"Applications", "System/profile.d", "System/empty", "Home/carrier", "Home/without",
                                   "Home/fake", "Home/spare", "Home/aside"})
            makeFolders(root_ / folder);
        SlimAppSpec spec;
        spec.name = "Root";
        spec.programs = {{"Frameworks/Kit", "universal-signed"}};
        app_ = makeApp(root_ / "Applications", spec);
        spec.name = "Other";
        other_ = makeApp(root_ / "Applications", spec);
        spec.name = "Mine";
        mine_ = makeApp(root_ / "Home", spec);
        makeFolders(root_ / "Home/fake/Stand.app");
        makeFolders(root_ / "System/Stand.app");
        writeFile(root_ / "System/Stand.app/ls", "root's own");
        spec.name = "Root";
        fake_ = makeApp(root_ / "Home/spare", spec);
        chownTree(root_ / "Home", user, user);
        context_.user = user;
        context_.record = root_ / "Record";
        const Slimmer planner(SystemPaths::sandbox(root_.path()), nullptr);
        files_ = planner.plan(installedApp(app_, "Root"), {}).files;
        ASSERT_FALSE(files_.empty());
    }

    RootSlimming::Request slimRequest(const std::string& app, const std::string& carrier) const {
        RootSlimming::Request request;
        request.kind = RootSlimming::Request::Kind::slim;
        request.folder = deletingLastComponent(app);
        request.folderIdentity = identity(request.folder);
        request.name = lastComponent(app);
        request.app = identity(app);
        request.staging = std::string(RootSlimming::stagingPrefix) + "0A";
        request.originalPlace = carrier;
        request.originalPlaceIdentity = identity(carrier);
        request.files = files_;
        return request;
    }

    RootSlimming::Request restoreRequest(const std::string& holding, const std::string& without,
                                         std::string app = {}) const {
        if (app.empty()) app = app_;
        RootSlimming::Request request;
        request.kind = RootSlimming::Request::Kind::restore;
        request.folder = deletingLastComponent(app);
        request.folderIdentity = identity(request.folder);
        request.name = lastComponent(app);
        request.app = identity(app);
        request.staging = std::string(RootSlimming::stagingPrefix) + "0B";
        request.originalPlace = holding;
        request.originalPlaceIdentity = identity(holding);
        request.original = identity(appendingPath(holding, request.name));
        request.copyPlace = without;
        request.copyPlaceIdentity = identity(without);
        return request;
    }

    TempDir root_;
    std::string app_, other_, mine_, fake_;
    std::vector<SlimFile> files_;
    RootSlimming::Context context_;
};

} // namespace

TEST_F(HostileRequests, SlimsOnlyAnAppOfAnotherOwnerIntoAFolderOfTheUserWhoAsked) {
    struct stat status {};
    ASSERT_EQ(::chmod((other_ + "/Contents/Resources/readme.txt").c_str(), 0666), 0);
    const SlimIdentity mine = identity(mine_), other = identity(other_);
    struct Case {
        const char* name;
        RootSlimming::Request request;
    };
    const std::vector<Case> cases = {
        {"the user's own sealed bundle", slimRequest(mine_, root_ / "Home/carrier")},
        {"an app with a file the user may write", slimRequest(other_, root_ / "Home/carrier")},
        {"into an empty folder of root's", slimRequest(app_, root_ / "System/empty")},
        {"into a folder that is not empty", slimRequest(app_, root_ / "Home")},
    };
    for (const Case& c : cases) {
        EXPECT_NE(RootSlimming::perform(c.request, context_), std::nullopt) << c.name;
        EXPECT_TRUE(fs::is_empty(root_ / "System/empty")) << c.name;
        EXPECT_TRUE(fs::is_empty(root_ / "Home/carrier")) << c.name;
    }
    EXPECT_EQ(identity(mine_), mine);
    EXPECT_EQ(identity(other_), other);
    // What the user asks of an app of root's, into the user's own folder, is done.
    EXPECT_EQ(RootSlimming::perform(slimRequest(app_, root_ / "Home/carrier"), context_), std::nullopt);
    ASSERT_EQ(::stat((root_ / "Home/carrier/Root.app").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    ASSERT_EQ(::stat(app_.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    // The record is root's alone.
    ASSERT_EQ(::stat(context_.record.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(HostileRequests, RestoresOnlyWhatTheHelperInstalledForTheUserWhoAsked) {
    ASSERT_EQ(RootSlimming::perform(slimRequest(app_, root_ / "Home/carrier"), context_), std::nullopt);
    const SlimIdentity slim = identity(app_), original = identity(root_ / "Home/carrier/Root.app");
    const SlimIdentity stand = identity(root_ / "System/Stand.app");
    RootSlimming::Request overRoots = restoreRequest(root_ / "Home/fake", root_ / "Home/without");
    overRoots.folder = root_ / "System";
    overRoots.folderIdentity = identity(overRoots.folder);
    overRoots.name = "Stand.app";
    overRoots.app = stand;
    RootSlimming::Request anotherUser = restoreRequest(root_ / "Home/carrier", root_ / "Home/without");
    RootSlimming::Context another = context_;
    another.user = user - 1;
    struct Case {
        const char* name;
        RootSlimming::Request request;
        RootSlimming::Context context;
        std::function<void()> before = [] {};
        std::function<void()> after = [] {};
    };
    const std::string carrier = root_ / "Home/carrier";
    const std::vector<Case> cases = {
        {"a folder of root's the helper never installed", overRoots, context_},
        {"the copy sent into a folder of root's", restoreRequest(carrier, root_ / "System/profile.d"), context_},
        {"the original taken from a folder of root's", restoreRequest(root_ / "System/empty", root_ / "Home/without"),
         context_},
        {"for another user", anotherUser, another},
        {"the user's bundle in place of the original", restoreRequest(carrier, root_ / "Home/without"), context_,
         [&] {
             fs::rename(carrier + "/Root.app", root_ / "Home/aside/Root.app");
             fs::rename(fake_, carrier + "/Root.app");
         },
         [&] {
             fs::rename(carrier + "/Root.app", fake_);
             fs::rename(root_ / "Home/aside/Root.app", carrier + "/Root.app");
         }},
        {"the original moved to another folder of the user's",
         restoreRequest(root_ / "Home/aside", root_ / "Home/without"), context_,
         [&] { fs::rename(carrier + "/Root.app", root_ / "Home/aside/Root.app"); },
         [&] { fs::rename(root_ / "Home/aside/Root.app", carrier + "/Root.app"); }},
    };
    for (const Case& c : cases) {
        c.before();
        RootSlimming::Request request = c.request;
        request.originalPlaceIdentity = identity(request.originalPlace);
        request.original = identity(appendingPath(request.originalPlace, request.name));
        EXPECT_NE(RootSlimming::perform(request, c.context), std::nullopt) << c.name;
        EXPECT_EQ(identity(app_), slim) << c.name;
        EXPECT_EQ(identity(root_ / "System/Stand.app"), stand) << c.name;
        EXPECT_TRUE(fs::is_empty(root_ / "System/profile.d")) << c.name;
        EXPECT_TRUE(fs::is_empty(root_ / "System/empty")) << c.name;
        c.after();
    }
    EXPECT_EQ(identity(carrier + "/Root.app"), original);
    // The request of the user who asked, with the carrier the record names, puts the original back.
    EXPECT_EQ(RootSlimming::perform(restoreRequest(carrier, root_ / "Home/without"), context_), std::nullopt);
    EXPECT_EQ(identity(app_), original);
    EXPECT_EQ(identity(root_ / "Home/without/Root.app"), slim);
    // And only once: the record no longer names a copy there.
    fs::rename(root_ / "Home/without/Root.app", carrier + "/Root.app");
    EXPECT_NE(RootSlimming::perform(restoreRequest(carrier, root_ / "Home/without"), context_), std::nullopt);
}

TEST_F(HostileRequests, SettlesOnlyTheHelpersFoldersTheRecordNamesIntoTheRecordedCarrier) {
    // A folder of root's beside the app that the helper never made for the user.
    const std::string foreign = root_ / "Applications/.Brightnook-root-0C";
    makeFolders(foreign);
    ::chmod(foreign.c_str(), 0700);
    fs::copy(other_, foreign + "/Other.app", fs::copy_options::recursive);
    RootSlimming::Request forged = slimRequest(other_, root_ / "System/empty");
    forged.kind = RootSlimming::Request::Kind::settle;
    forged.staging = lastComponent(foreign);
    forged.original = identity(foreign + "/Other.app");
    EXPECT_NE(RootSlimming::perform(forged, context_), std::nullopt);
    EXPECT_TRUE(fs::is_empty(root_ / "System/empty"));
    EXPECT_TRUE(exists(foreign + "/Other.app"));

    // The helper stopped dead with the slim copy in place and the original in its folder.
    const SlimIdentity original = identity(app_);
    const RootSlimming::Request slim = slimRequest(app_, root_ / "Home/carrier");
    const pid_t child = ::fork();
    if (child == 0) {
        RootSlimming::Context stopping = context_;
        stopping.stopAt = "exchanged";
        RootSlimming::perform(slim, stopping);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 42);
    const std::string held = appendingPath(slim.folder, slim.staging);
    ASSERT_EQ(identity(held + "/Root.app"), original);
    RootSlimming::Request settle = slim;
    settle.kind = RootSlimming::Request::Kind::settle;
    settle.files.clear();
    for (const std::string& place : {root_ / "System/empty", root_ / "Home/spare"}) {
        settle.originalPlace = place;
        settle.originalPlaceIdentity = identity(place);
        EXPECT_NE(RootSlimming::perform(settle, context_), std::nullopt) << place;
        EXPECT_EQ(identity(held + "/Root.app"), original) << place;
    }
    settle.originalPlace = root_ / "Home/carrier";
    settle.originalPlaceIdentity = identity(settle.originalPlace);
    EXPECT_EQ(RootSlimming::perform(settle, context_), std::nullopt);
    EXPECT_EQ(identity(root_ / "Home/carrier/Root.app"), original);
    EXPECT_FALSE(exists(held));
    // Settled, the copy is the helper's to take back as any other.
    EXPECT_EQ(RootSlimming::perform(restoreRequest(root_ / "Home/carrier", root_ / "Home/without"), context_),
              std::nullopt);
    EXPECT_EQ(identity(app_), original);
}

namespace {

// Runs the request in a child that stops dead at `step`, as a power cut
// would; whether it stopped there.
bool cutAt(const RootSlimming::Request& request, RootSlimming::Context context, const char* step) {
    const pid_t child = ::fork();
    if (child == 0) {
        context.stopAt = step;
        RootSlimming::perform(request, context);
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 42;
}

// The helper's folders left in `folder`.
std::string helperFoldersIn(const std::string& folder) {
    std::string names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(RootSlimming::stagingPrefix))
            names += entry.path().filename().string() + " ";
    return names;
}

// Whether setfacl ran and gave the entry.
bool setAcl(const std::string& entry, const std::string& path) {
    const std::string command = "setfacl -m '" + entry + "' '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

} // namespace

TEST_F(HostileRequests, SlimsOnlyAnAppOfRootsInFoldersOfRootsThatTheUserMayOpenAndMayNotWrite) {
    if (std::system("command -v setfacl >/dev/null 2>&1") != 0) {
        if (inCI()) FAIL() << "missing setfacl (scripts/install-deps installs acl)";
        GTEST_SKIP() << "setfacl is not installed (scripts/install-deps installs acl)";
    }
    const std::string apps = root_ / "Applications";
    for (const char* folder : {"Closed", "Tools", "Shared", "Grouped", "Inheriting"}) makeFolders(root_ / folder);
    ::chmod((root_ / "Closed").c_str(), 0700);
    ::chown((root_ / "Tools").c_str(), user, user);
    ASSERT_TRUE(setAcl("u:" + std::to_string(user) + ":rwx", root_ / "Shared"));
    ASSERT_TRUE(setAcl("g:" + std::to_string(user) + ":rwx", root_ / "Grouped"));
    const auto app = [&](const std::string& folder, const std::string& name) {
        SlimAppSpec spec;
        spec.name = name;
        spec.programs = {{"Frameworks/Kit", "universal-signed"}};
        spec.files.push_back({"MacOS/tool", "#!/bin/sh\nid\n"});
        return makeApp(folder, spec);
    };
    struct Case {
        const char* name;
        std::string app;
        const char* why; // what the refusal says
        std::function<void(RootSlimming::Request&)> change = [](RootSlimming::Request&) {};
    };
    std::vector<Case> cases = {
        {"a set-user-ID program of root's inside", app(apps, "Setuid"), "special privileges"},
        {"a set-group-ID program of root's inside", app(apps, "Setgid"), "special privileges"},
        {"in a folder of root's the user may not enter", app(root_ / "Closed", "Closed"), "may not open it"},
        {"an app of another ordinary user", app(apps, "Others"), "does not belong to the administrator"},
        {"in a folder the user owns", app(root_ / "Tools", "E2E"), "changed by others than the administrator"},
        {"in a folder an ACL lets the user change", app(root_ / "Shared", "Shared"),
         "changed by others than the administrator"},
        {"in a folder an ACL lets the user's group change", app(root_ / "Grouped", "Grouped"),
         "changed by others than the administrator"},
        {"a file an ACL lets the user write", app(apps, "AclUser"), "changed by the user who asked"},
        {"a folder an ACL lets the user's group write", app(apps, "AclGroup"), "changed by the user who asked"},
        {"in a folder whose default ACL hands the user rights on what is made in it",
         app(root_ / "Inheriting", "Inheriting"), "changed by others than the administrator",
         [](RootSlimming::Request& r) { r.files.clear(); }},
    };
    ASSERT_EQ(::chmod((cases[0].app + "/Contents/MacOS/tool").c_str(), 04755), 0);
    ASSERT_EQ(::chmod((cases[1].app + "/Contents/MacOS/tool").c_str(), 02755), 0);
    chownTree(cases[3].app, user - 1, user - 1);
    ASSERT_TRUE(setAcl("u:" + std::to_string(user) + ":rw", cases[7].app + "/Contents/Resources/readme.txt"));
    ASSERT_TRUE(setAcl("g:" + std::to_string(user) + ":rwx", cases[8].app + "/Contents/Resources"));
    ASSERT_TRUE(setAcl("d:u:" + std::to_string(user) + ":rwx", root_ / "Inheriting"));
    // The app the user may open, named with its inode and a birth time of 0.
    if (identity(app_).birth != 0)
        cases.push_back({"an identity without its birth time", app_, "no longer the app that was planned",
                         [](RootSlimming::Request& r) { r.app.birth = 0; }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SlimIdentity before = identity(c.app);
        RootSlimming::Request request = slimRequest(c.app, root_ / "Home/carrier");
        c.change(request);
        const auto refused = RootSlimming::perform(request, context_);
        ASSERT_NE(refused, std::nullopt);
        EXPECT_NE(refused->find(c.why), std::string::npos) << *refused;
        EXPECT_EQ(identity(c.app), before);
        EXPECT_TRUE(fs::is_empty(root_ / "Home/carrier"));
        EXPECT_EQ(RootSlimming::perform(request, context_), refused) << "and refused again the same way";
    }
    struct stat status {};
    ASSERT_EQ(::stat((cases[0].app + "/Contents/MacOS/tool").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 04755u);
}

TEST_F(HostileRequests, ARaceInAFolderTheUserOwnsLosesNothing) {
    // Root's apps in a folder the user owns, whose names a racer swaps while
    // the helper is asked to slim one of them.
    const std::string tools = root_ / "Tools";
    makeFolders(tools);
    SlimAppSpec spec;
    spec.name = "E2E";
    spec.programs = {{"Frameworks/Kit", "universal-signed"}};
    const std::string e2e = makeApp(tools, spec);
    makeFolders(tools + "/Victim.app/Contents");
    writeFile(tools + "/Victim.app/Contents/only-root", "root's own");
    ::chown(tools.c_str(), user, user);
    const RootSlimming::Request request = slimRequest(e2e, root_ / "Home/carrier");
    std::atomic<bool> stop{false};
    std::thread racer([&] {
        while (!stop) ::renameat2(AT_FDCWD, e2e.c_str(), AT_FDCWD, (tools + "/Victim.app").c_str(), RENAME_EXCHANGE);
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& racer;
        ~Join() {
            stop = true;
            if (racer.joinable()) racer.join();
        }
    } join{stop, racer};
    for (int run = 0; run < 50; ++run) EXPECT_NE(RootSlimming::perform(request, context_), std::nullopt) << run;
    stop = true;
    racer.join();
    // What the app asks next: settle the helper's folder, and slim again
    // without a racer.
    RootSlimming::Request settle = request;
    settle.kind = RootSlimming::Request::Kind::settle;
    RootSlimming::perform(settle, context_);
    const std::string app = exists(tools + "/E2E.app/Contents/only-root") ? tools + "/Victim.app" : e2e;
    EXPECT_NE(RootSlimming::perform(slimRequest(app, root_ / "Home/carrier"), context_), std::nullopt);
    int found = 0;
    for (const std::string& folder : {tools, tools + "/" + request.staging})
        for (const char* name : {"E2E.app", "Victim.app"})
            if (exists(folder + "/" + name + "/Contents/only-root")) {
                ++found;
                EXPECT_EQ(readFile(folder + "/" + name + "/Contents/only-root"), "root's own");
            }
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(fs::is_empty(root_ / "Home/carrier"));
    EXPECT_EQ(helperFoldersIn(tools), "");
}

TEST_F(HostileRequests, ASettleRemovesOnlyTheCopyTheHelperMadeAndKeepsAnythingElse) {
    // Cut after the exchange: the original is in the helper's folder. Then
    // something the helper did not make takes the original's place there,
    // and the note earlier builds left is gone.
    const RootSlimming::Request slim = slimRequest(app_, root_ / "Home/carrier");
    ASSERT_TRUE(cutAt(slim, context_, "exchanged"));
    const std::string held = appendingPath(slim.folder, slim.staging);
    fs::rename(held + "/Root.app", root_ / "System/Root.app");
    makeFolders(held + "/Root.app/Contents");
    writeFile(held + "/Root.app/Contents/only-root", "root's own");
    ::unlink((held + "/made").c_str());
    RootSlimming::Request settle = slim;
    settle.kind = RootSlimming::Request::Kind::settle;
    const auto said = RootSlimming::perform(settle, context_);
    ASSERT_NE(said, std::nullopt);
    EXPECT_NE(said->find("left there for the administrator"), std::string::npos) << *said;
    EXPECT_EQ(readFile(held + "/Root.app/Contents/only-root"), "root's own");
    // Any later run leaves it too.
    EXPECT_NE(RootSlimming::perform(slim, context_), std::nullopt);
    EXPECT_EQ(readFile(held + "/Root.app/Contents/only-root"), "root's own");
}

TEST_F(HostileRequests, ACutInEitherWindowLeavesTheOriginalRestorable) {
    const std::string executable = readFile(app_ + "/Contents/MacOS/Root");
    const std::string carrier = root_ / "Home/carrier";
    const RootSlimming::Request slim = slimRequest(app_, carrier);
    // After the slim's folder went, before the record says "installed".
    ASSERT_TRUE(cutAt(slim, context_, "cleared"));
    ASSERT_NE(readFile(app_ + "/Contents/MacOS/Root"), executable);
    // After the record says a restore began, before its folder exists.
    ASSERT_TRUE(cutAt(restoreRequest(carrier, root_ / "Home/without"), context_, "restoring"));
    EXPECT_EQ(helperFoldersIn(slim.folder), "");
    // The next run ends both steps first, and puts the original back.
    EXPECT_EQ(RootSlimming::perform(restoreRequest(carrier, root_ / "Home/without"), context_), std::nullopt);
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Root"), executable);
    EXPECT_TRUE(exists(root_ / "Home/without/Root.app"));
}

TEST_F(HostileRequests, ARestoreGoesOnlyOverTheCopyAsInstalled) {
    const std::string carrier = root_ / "Home/carrier";
    ASSERT_EQ(RootSlimming::perform(slimRequest(app_, carrier), context_), std::nullopt);
    const SlimIdentity original = identity(carrier + "/Root.app");
    // The administrator updates the app in place, its top folder kept.
    writeFile(app_ + "/Contents/Resources/readme.txt", "Hello, version 2");
    const auto said = RootSlimming::perform(restoreRequest(carrier, root_ / "Home/without"), context_);
    ASSERT_NE(said, std::nullopt);
    EXPECT_EQ(*said, "Root.app changed since it was slimmed, so it and its original are left as they are.");
    EXPECT_EQ(readFile(app_ + "/Contents/Resources/readme.txt"), "Hello, version 2");
    EXPECT_EQ(identity(carrier + "/Root.app"), original);
    EXPECT_TRUE(fs::is_empty(root_ / "Home/without"));
}

TEST_F(HostileRequests, ARecordOfTheEarlierBuildStillPutsItsOriginalBack) {
    struct Case {
        const char* build;
        int wordsItLacks;
    };
    const std::vector<Case> cases = {
        {"before digests: its entries ended after the helper's folder", 7},
        {"before handles: its entries ended after the digest", 2},
    };
    const std::string executable = readFile(app_ + "/Contents/MacOS/Root");
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        const std::string carrier = root_ / ("Home/carrier" + std::to_string(number)),
                          without = root_ / ("Home/without" + std::to_string(number));
        ++number;
        for (const std::string& folder : {carrier, without}) {
            makeFolders(folder);
            ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
        }
        RootSlimming::Request slim = slimRequest(app_, carrier);
        slim.app = identity(app_);
        ASSERT_EQ(RootSlimming::perform(slim, context_), std::nullopt);
        std::string line = readFile(context_.record + "/installed");
        for (int word = 0; word < c.wordsItLacks; ++word) line.erase(line.rfind(' '));
        writeFile(context_.record + "/installed", line + "\n");
        EXPECT_EQ(RootSlimming::perform(restoreRequest(carrier, without), context_), std::nullopt);
        EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Root"), executable);
    }
}

namespace {

// Runs the helper this build made for the tests as pkexec runs it for
// `user`: the requests on its standard input, the user in PKEXEC_UID, its
// record where the test keeps it, what it says in the file `said` when one
// is named. Its exit status.
int runHelper(const RootSlimming::Request& request, uid_t user, const std::string& record,
              const std::string& said = {}) {
    const std::string command = "PKEXEC_UID=" + std::to_string(user) + " BRIGHTNOOK_HELPER_RECORD='" + record + "' '" +
        std::string(BRIGHTNOOK_HELPER_TOOL) + "'" + (said.empty() ? std::string() : " 2>'" + said + "'");
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) return -1;
    const std::string input = RootSlimming::encode({request});
    std::fwrite(input.data(), 1, input.size(), pipe);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the helper program as pkexec runs it for `user`, on `requests`, from
// a terminal whose user set the soft limit of open files to 9: in a process
// group of its own, as a shell puts a job. Within a forked child; returns
// only when the exec fails.
void execHelperFromTerminal(const std::vector<RootSlimming::Request>& requests, const RootSlimming::Context& context,
                            const std::string& input) {
    writeFile(input, RootSlimming::encode(requests));
    const int in = ::open(input.c_str(), O_RDONLY);
    if (in < 0 || ::dup2(in, 0) != 0 || ::setpgid(0, 0) != 0) return;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = 9;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return;
    ::setenv("PKEXEC_UID", std::to_string(context.user).c_str(), 1);
    ::setenv("BRIGHTNOOK_HELPER_RECORD", context.record.c_str(), 1);
    ::execl(BRIGHTNOOK_HELPER_TOOL, BRIGHTNOOK_HELPER_TOOL, static_cast<char*>(nullptr));
}

// The exit status of the helper run so, or -1 when it did not exit.
int runHelperFromTerminal(const std::vector<RootSlimming::Request>& requests, const RootSlimming::Context& context,
                          const std::string& input) {
    const pid_t child = ::fork();
    if (child == 0) {
        execHelperFromTerminal(requests, context, input);
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST_F(HostileRequests, EveryEntryOfTheCopyHasTheOwnerGroupAndModeOfTheEntryItReplaces) {
    // A root app whose top folder is in the asking user's group, holding a
    // file and a link of another user and a folder and a file of root's that
    // only root's group may read; slimmed and put back by the helper program
    // as pkexec runs it for the user.
    SlimAppSpec spec;
    spec.name = "Mixed";
    spec.programs = {{"Frameworks/Kit", "universal-signed"}};
    spec.seal = false;
    const std::string app = makeApp(root_ / "Applications", spec);
    mixOwners(app, user - 1, user);
    const std::vector<std::string> before = ownersAndModes(app);
    const std::string carrier = root_ / "Home/carrier", without = root_ / "Home/without";
    const std::string executable = readFile(app + "/Contents/MacOS/Mixed");
    RootSlimming::Request slim = slimRequest(app, carrier);
    slim.files.clear(); // the helper thins by its own plan
    ASSERT_EQ(runHelper(slim, user, context_.record), 0);
    ASSERT_TRUE(readFile(app + "/Contents/MacOS/Mixed") != executable);
    EXPECT_EQ(ownersAndModes(app), before);
    EXPECT_EQ(ownersAndModes(carrier + "/Mixed.app"), before);
    // The copy the user keeps after a restore grants the user no more either.
    ASSERT_EQ(runHelper(restoreRequest(carrier, without, app), user, context_.record), 0);
    EXPECT_TRUE(readFile(app + "/Contents/MacOS/Mixed") == executable);
    EXPECT_EQ(ownersAndModes(app), before);
    EXPECT_EQ(ownersAndModes(without + "/Mixed.app"), before);
}

TEST_F(HostileRequests, AProgramWithFileCapabilitiesIsAToolWithSpecialPrivileges) {
    if (std::system("command -v setcap >/dev/null 2>&1") != 0) {
        if (inCI()) FAIL() << "missing setcap (scripts/install-deps installs libcap2-bin)";
        GTEST_SKIP() << "setcap is not installed (scripts/install-deps installs libcap2-bin)";
    }
    SlimAppSpec spec;
    spec.name = "Capable";
    spec.programs = {{"Frameworks/Kit", "universal-signed"}};
    spec.files.push_back({"MacOS/reader", "#!/bin/sh\ncat \"$1\"\n"});
    const std::string app = makeApp(root_ / "Applications", spec);
    const std::string reader = app + "/Contents/MacOS/reader";
    ASSERT_EQ(std::system(("setcap cap_dac_read_search+ep '" + reader + "'").c_str()), 0);
    // The planner, the same on the user's own road and the helper's.
    const Slimmer planner(SystemPaths::sandbox(root_.path()), nullptr);
    const SlimPlan plan = planner.plan(installedApp(app, "Capable"), {});
    EXPECT_EQ(plan.blocker, SlimBlocker::setuid);
    EXPECT_TRUE(plan.files.empty());
    // The helper's own plan, whatever the user's plan names.
    const SlimIdentity before = identity(app);
    const auto refused = RootSlimming::perform(slimRequest(app, root_ / "Home/carrier"), context_);
    ASSERT_NE(refused, std::nullopt);
    EXPECT_NE(refused->find("special privileges"), std::string::npos) << *refused;
    EXPECT_EQ(identity(app), before);
    EXPECT_TRUE(fs::is_empty(root_ / "Home/carrier"));
    EXPECT_GE(::lgetxattr(reader.c_str(), "security.capability", nullptr, 0), 0) << "the program keeps its privileges";
}

TEST_F(HostileRequests, TheCopyGrantsByAclsNothingTheOriginalDidNot) {
    if (std::system("command -v setfacl >/dev/null 2>&1") != 0 || std::system("command -v getfacl >/dev/null 2>&1")) {
        if (inCI()) FAIL() << "missing setfacl or getfacl (scripts/install-deps installs acl)";
        GTEST_SKIP() << "setfacl or getfacl is not installed (scripts/install-deps installs acl)";
    }
    const std::string carrier = root_ / "Home/carrier", without = root_ / "Home/without";
    const std::string them = std::to_string(user);
    const auto app = [&](const std::string& name) {
        SlimAppSpec spec;
        spec.name = name;
        spec.programs = {{"Frameworks/Kit", "universal-signed"}};
        return makeApp(root_ / "Applications", spec);
    };
    // A folder of the app whose default ACL names the user, or a group of
    // the user's, hands the user rights on whatever is made in it, the
    // thinned program among them: the app is the user's reach, and left alone.
    struct Refused {
        const char* name;
        mode_t mode;       // of Contents/MacOS
        std::string entry; // its default entry
    };
    const std::vector<Refused> refusals = {
        {"naming the user, in a folder others may write", 0775, "d:u:" + them + ":rwx"},
        {"naming a group of the user's, in a folder others may write", 0775, "d:g:" + them + ":rwx"},
        {"naming the user, in a folder others may not read", 0750, "d:u:" + them + ":r-x"},
        {"naming a group of the user's, with no rights", 0750, "d:g:" + them + ":---"},
    };
    for (const Refused& c : refusals) {
        SCOPED_TRACE(c.name);
        const std::string refused = app("Inherits");
        const std::string macOS = refused + "/Contents/MacOS";
        ASSERT_EQ(::chmod(macOS.c_str(), c.mode), 0);
        ASSERT_TRUE(setAcl(c.entry, macOS));
        const std::vector<std::string> before = accessListsOf(refused);
        const std::string executable = readFile(macOS + "/Inherits");
        const SlimIdentity identityBefore = identity(refused);
        RootSlimming::Request slim = slimRequest(refused, carrier);
        slim.files.clear(); // the helper thins by its own plan
        EXPECT_EQ(runHelper(slim, user, context_.record, root_ / "said"), 1);
        EXPECT_NE(readFile(root_ / "said").find("changed by the user who asked"), std::string::npos)
            << readFile(root_ / "said");
        EXPECT_EQ(identity(refused), identityBefore);
        EXPECT_TRUE(readFile(macOS + "/Inherits") == executable);
        EXPECT_EQ(accessListsOf(refused), before);
        EXPECT_TRUE(fs::is_empty(carrier));
        EXPECT_EQ(helperFoldersIn(root_ / "Applications"), "");
        fs::remove_all(refused);
    }
    // Default entries that name root alone give the user nothing: the app is
    // slimmed, and every entry of the copy has exactly the original's access
    // ACL, none where it had none, and each folder its default ACL.
    const std::string slimmed = app("Exact"), kept = root_ / "Home/kept";
    makeFolders(kept);
    chownTree(kept, user, user);
    for (const auto& [entry, path] : std::vector<std::pair<std::string, std::string>>{
             {"d:u:0:rwx,d:g:0:rwx", slimmed},
             {"d:u:0:rwx,d:g:0:rwx", slimmed + "/Contents/MacOS"},
             {"d:u:0:rwx", slimmed + "/Contents/Frameworks"},
             {"u:" + std::to_string(user - 1) + ":r--", slimmed + "/Contents/Resources/readme.txt"},
             {"u:" + std::to_string(user - 1) + ":r-x", slimmed + "/Contents/Resources"},
         })
        ASSERT_TRUE(setAcl(entry, path)) << entry << " " << path;
    ASSERT_EQ(::chmod((slimmed + "/Contents/MacOS").c_str(), 0775), 0);
    const std::vector<std::string> before = accessListsOf(slimmed);
    const std::string executable = readFile(slimmed + "/Contents/MacOS/Exact");
    RootSlimming::Request slim = slimRequest(slimmed, kept);
    slim.files.clear();
    ASSERT_EQ(runHelper(slim, user, context_.record), 0);
    ASSERT_TRUE(readFile(slimmed + "/Contents/MacOS/Exact") != executable);
    EXPECT_EQ(accessListsOf(slimmed), before);
    EXPECT_EQ(accessListsOf(kept + "/Exact.app"), before);
    ASSERT_EQ(runHelper(restoreRequest(kept, without, slimmed), user, context_.record), 0);
    EXPECT_TRUE(readFile(slimmed + "/Contents/MacOS/Exact") == executable);
    EXPECT_EQ(accessListsOf(slimmed), before);
    EXPECT_EQ(accessListsOf(without + "/Exact.app"), before);
}

TEST_F(HostileRequests, AnAppHoldingImmutableOrAppendOnlyEntriesIsLeftAlone) {
    if (std::system("command -v chattr >/dev/null 2>&1") != 0) {
        if (inCI()) FAIL() << "missing chattr (scripts/install-deps installs e2fsprogs)";
        GTEST_SKIP() << "chattr is not installed (scripts/install-deps installs e2fsprogs)";
    }
    const std::string carrier = root_ / "Home/carrier";
    struct Case {
        const char* name;
        const char* flags;
        const char* entry; // below the bundle; "" for its top folder
    };
    const std::vector<Case> cases = {
        {"an immutable program", "+i", "Contents/MacOS/Root"},
        {"an append-only file", "+a", "Contents/Resources/readme.txt"},
        {"an immutable folder inside", "+i", "Contents/Resources"},
        {"an immutable top folder", "+i", ""},
    };
    // Each case's app in a folder of its own; the flags all go before the
    // tree does, however the test ends.
    const InodeFlags flags(root_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root_ / ("Flags " + std::to_string(&c - cases.data()));
        makeFolders(folder);
        SlimAppSpec spec;
        spec.name = "Root";
        spec.programs = {{"Frameworks/Kit", "universal-signed"}};
        const std::string app = makeApp(folder, spec);
        const std::string entry = *c.entry ? app + "/" + c.entry : app;
        if (!flags.set(c.flags, entry))
            GTEST_SKIP() << "the file system of " << root_.path() << " keeps no " << c.flags << " flag here";
        // The planner, the same on the user's own road and in the helper.
        const Slimmer planner(SystemPaths::sandbox(root_.path()), nullptr);
        const SlimPlan plan = planner.plan(installedApp(app, "Root"), {});
        EXPECT_EQ(plan.blocker, SlimBlocker::setuid);
        EXPECT_TRUE(plan.files.empty());
        // The helper, asked with the files of an unflagged twin's plan (the
        // root app of the fixture).
        const SlimIdentity before = identity(app);
        const std::string executable = readFile(app + "/Contents/MacOS/Root");
        EXPECT_EQ(runHelper(slimRequest(app, carrier), user, context_.record, root_ / "said"), 1);
        EXPECT_NE(readFile(root_ / "said").find("special privileges"), std::string::npos) << readFile(root_ / "said");
        EXPECT_EQ(identity(app), before);
        EXPECT_TRUE(readFile(app + "/Contents/MacOS/Root") == executable);
        EXPECT_TRUE(platform::hasImmutableOrAppendFlag(entry)) << "the entry keeps its flag";
        EXPECT_TRUE(fs::is_empty(carrier));
        EXPECT_EQ(helperFoldersIn(folder), "");
    }
}

TEST_F(HostileRequests, ARestoreSeesAnUpdateThatKeepsSizesAndTimes) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> update; // of the app's Resources folder
    };
    const std::vector<Case> cases = {
        {"a file rewritten in place, its size and times kept",
         [](const std::string& resources) {
             const std::string file = resources + "/readme.txt";
             struct stat status {};
             if (::stat(file.c_str(), &status) != 0) return false;
             writeFile(file, "Jello");
             const struct timespec times[2] = {status.st_atim, status.st_mtim};
             return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0 && ::stat(file.c_str(), &status) == 0 &&
                 status.st_size == 5;
         }},
        {"an extended attribute set on a file",
         [](const std::string& resources) {
             return ::lsetxattr((resources + "/readme.txt").c_str(), "trusted.brightnook-test", "2", 1, 0) == 0;
         }},
        {"an extended attribute set on the folder",
         [](const std::string& resources) {
             return ::lsetxattr(resources.c_str(), "trusted.brightnook-test", "2", 1, 0) == 0;
         }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "Updated" + std::to_string(number);
        const std::string carrier = root_ / ("Home/carrier" + std::to_string(number)),
                          without = root_ / ("Home/without" + std::to_string(number));
        ++number;
        for (const std::string& folder : {carrier, without}) {
            makeFolders(folder);
            ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
        }
        SlimAppSpec spec;
        spec.name = name;
        spec.programs = {{"Frameworks/Kit", "universal-signed"}};
        const std::string app = makeApp(root_ / "Applications", spec);
        RootSlimming::Request slim = slimRequest(app, carrier);
        slim.files.clear(); // the helper thins by its own plan
        ASSERT_EQ(RootSlimming::perform(slim, context_), std::nullopt);
        const SlimIdentity original = identity(carrier + "/" + name + ".app");
        ASSERT_TRUE(c.update(app + "/Contents/Resources"));
        const auto said = RootSlimming::perform(restoreRequest(carrier, without, app), context_);
        ASSERT_NE(said, std::nullopt);
        EXPECT_EQ(*said, name + ".app changed since it was slimmed, so it and its original are left as they are.");
        EXPECT_EQ(identity(carrier + "/" + name + ".app"), original);
        EXPECT_TRUE(fs::is_empty(without));
    }
}

TEST_F(HostileRequests, ARecordWithADigestOfTheEarlierFormIsStillRead) {
    const std::string carrier = root_ / "Home/carrier";
    ASSERT_EQ(RootSlimming::perform(slimRequest(app_, carrier), context_), std::nullopt);
    // The earlier build wrote the digits alone, of a listing without the
    // status-change times and extended attributes: these digits are of
    // another listing, so the copy counts as changed.
    std::string line = readFile(context_.record + "/installed");
    const std::size_t mark = line.rfind(" 2-");
    ASSERT_NE(mark, std::string::npos) << line;
    line.erase(mark + 1, 2);
    writeFile(context_.record + "/installed", line);
    const auto said = RootSlimming::perform(restoreRequest(carrier, root_ / "Home/without"), context_);
    ASSERT_NE(said, std::nullopt);
    EXPECT_EQ(*said, "Root.app changed since it was slimmed, so it and its original are left as they are.");
}

// A user who may not stop root's helper may still type into its terminal and
// set its limits: a ^C (and every other key a terminal turns into a signal)
// sent to its process group as the original lands in the user's folder cuts
// nothing short, and the next run, with the same limits, never puts the
// original back over an update made since.
TEST_F(HostileRequests, TheTerminalAndTheLimitsOfTheCallerCutNoStepShort) {
    const std::string carrier = root_ / "Home/carrier";
    const std::string input = root_ / "requests";
    const RootSlimming::Request slim = slimRequest(app_, carrier);
    {
        HeldAtCall helper(SYS_renameat2, 4, RENAME_NOREPLACE, 0,
                          [&] { execHelperFromTerminal({slim}, context_, input); });
        ASSERT_TRUE(helper.held());
        // Held as the original goes to the user's folder.
        ASSERT_TRUE(exists(appendingPath(slim.folder, slim.staging) + "/Root.app"));
        for (const int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGPIPE})
            ASSERT_EQ(::kill(-helper.process(), signal), 0);
        EXPECT_TRUE(helper.finish());
    }
    EXPECT_EQ(identity(carrier + "/Root.app"), slim.app);
    const std::string record = readFile(context_.record + "/installed");
    EXPECT_TRUE(record.starts_with("entry installed ")) << record;
    EXPECT_NE(record.find(" 2-"), std::string::npos) << "its digest: " << record;

    // The administrator updates the app in place; the user asks for the
    // original back, from the same terminal.
    writeFile(app_ + "/Contents/Resources/readme.txt", "Hello, version 2");
    EXPECT_EQ(runHelperFromTerminal({restoreRequest(carrier, root_ / "Home/without")}, context_, input), 1);
    EXPECT_EQ(readFile(app_ + "/Contents/Resources/readme.txt"), "Hello, version 2");
    EXPECT_EQ(identity(carrier + "/Root.app"), slim.app);
    EXPECT_TRUE(fs::is_empty(root_ / "Home/without"));
}

// An original the helper still holds goes back to the user, into a new
// carrier where the recorded one was when that is gone. No step stays
// unfinished for good (one whose folder is gone for good is given up: see
// AStepWhoseFolderIsAwayForARunIsKeptUntilItIsBack).
TEST_F(HostileRequests, NoStepStaysUnfinishedForGood) {
    const std::string carrier = root_ / "Home/carrier";
    const RootSlimming::Request slim = slimRequest(app_, carrier);
    const std::string held = appendingPath(slim.folder, slim.staging);
    ASSERT_TRUE(cutAt(slim, context_, "exchanged"));
    ASSERT_EQ(identity(held + "/Root.app"), slim.app);
    fs::remove(carrier);
    std::vector<std::string> said;
    RootSlimming::Context noting = context_;
    noting.note = [&](const std::string& line) { said.push_back(line); };
    // Any later run ends the step first.
    const RootSlimming::Request other = slimRequest(other_, root_ / "Home/spare");
    EXPECT_NE(RootSlimming::perform(other, noting), std::nullopt);
    EXPECT_EQ(said, std::vector<std::string>{});
    EXPECT_FALSE(exists(held));
    EXPECT_EQ(identity(carrier + "/Root.app"), slim.app);
    struct stat status {};
    ASSERT_EQ(::lstat(carrier.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, user);
    EXPECT_TRUE(readFile(context_.record + "/installed").starts_with("entry installed ")) << "the slim ended";
    EXPECT_EQ(RootSlimming::perform(restoreRequest(carrier, root_ / "Home/without"), context_), std::nullopt);
    EXPECT_EQ(identity(app_), slim.app);
}

// While another process holds a request's work folder (the app settling a
// step there), the helper waits for it, and leaves the request alone when it
// is not let go in time; once it is, the request is carried out.
TEST_F(HostileRequests, ARequestWhoseWorkFolderAnotherProcessHoldsIsLeftAlone) {
    const std::string carrier = root_ / "Home/carrier";
    const std::string input = root_ / "requests", said = root_ / "said";
    writeFile(input, RootSlimming::encode({slimRequest(app_, carrier)}));
    const auto run = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            const int in = ::open(input.c_str(), O_RDONLY);
            const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || ::dup2(in, 0) != 0 || ::dup2(out, 2) != 2) ::_exit(127);
            ::setenv("PKEXEC_UID", std::to_string(user).c_str(), 1);
            ::setenv("BRIGHTNOOK_HELPER_RECORD", context_.record.c_str(), 1);
            ::setenv("BRIGHTNOOK_HELPER_LOCK_WAIT", "200", 1);
            ::execl(BRIGHTNOOK_HELPER_TOOL, BRIGHTNOOK_HELPER_TOOL, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const SlimIdentity original = identity(app_);
    {
        const int work = ::open((root_ / "Home").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(work, 0);
        ASSERT_EQ(::flock(work, LOCK_EX), 0);
        EXPECT_EQ(run(), 1);
        ::close(work);
    }
    EXPECT_EQ(readFile(said), "Root.app is left as it was: another process holds its work folder.\n");
    EXPECT_EQ(identity(app_), original);
    EXPECT_TRUE(fs::is_empty(carrier));
    EXPECT_EQ(run(), 0) << readFile(said);
    EXPECT_EQ(identity(carrier + "/Root.app"), original);
}

namespace {

// A process of the test's, killed and reaped when the test leaves it running.
struct Running {
    pid_t pid = -1;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    explicit Running(pid_t started) : pid(started) {}
    ~Running() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Its exit status once it ended within `timeout`, else -1 (it runs on).
    int exit(std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
        int status = 0;
        if (pid <= 0 || !waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout)) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Starts the helper program as pkexec starts it for `user`: the requests on
// its standard input (through the file `input`), its standard error on
// `error`, its record where the test keeps it, and `settings` of the test
// build ("NAME=value").
pid_t startHelper(const std::vector<RootSlimming::Request>& requests, uid_t user, const std::string& record,
                  const std::string& input, int error, const std::vector<std::string>& settings = {}) {
    writeFile(input, RootSlimming::encode(requests));
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        if (in < 0 || ::dup2(in, 0) != 0 || ::dup2(error, 2) != 2) ::_exit(127);
        ::setenv("PKEXEC_UID", std::to_string(user).c_str(), 1);
        ::setenv("BRIGHTNOOK_HELPER_RECORD", record.c_str(), 1);
        for (const std::string& setting : settings) {
            const auto equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        ::execl(BRIGHTNOOK_HELPER_TOOL, BRIGHTNOOK_HELPER_TOOL, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

// Runs the helper program so to its end (-1 when it did not end in time):
// its exit status, and in `said` what it wrote to its standard error.
int runHelperSaying(const std::vector<RootSlimming::Request>& requests, uid_t user, const std::string& record,
                    std::string& said, const std::vector<std::string>& settings = {}) {
    const std::string input = record + ".requests", output = record + ".said";
    const int error = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (error < 0) return -1;
    Running helper(startHelper(requests, user, record, input, error, settings));
    ::close(error);
    const int status = helper.exit();
    said = readFile(output);
    return status;
}

// The lines of root's record that are not of a copy installed.
std::string unfinishedLines(const std::string& record) {
    std::string unfinished;
    std::istringstream lines(readFile(record + "/installed"));
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("entry installed ")) unfinished += line.substr(0, line.find(' ', 6)) + "\n";
    return unfinished;
}

} // namespace

// The digest of the copy as installed is taken right after the exchange and
// noted before the original leaves root's folder: a step cut short after
// that and ended by a later run never takes it from what is in place then,
// so an update the administrator made meanwhile is never restored over; a
// step cut before the note ends without one, and its restore is refused.
TEST_F(HostileRequests, AStepCutShortIsNeverRestoredOverAnUpdateMadeMeanwhile) {
    const std::string changed = " changed since it was slimmed, so it and its original are left as they are.\n";
    struct Case {
        const char* cut;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"exchanged", changed},
        {"moved", changed},
        {"cleared", changed},
        {"swapped",
         " has no note of its slimmed copy as installed (the step that installed it was cut short before the note "
         "was made), so it and its original are left as they are.\n"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        const std::string name = "Cut" + std::to_string(number);
        const std::string carrier = root_ / ("Home/carrier" + std::to_string(number)),
                          without = root_ / ("Home/without" + std::to_string(number));
        ++number;
        for (const std::string& folder : {carrier, without}) {
            makeFolders(folder);
            ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
        }
        SlimAppSpec spec;
        spec.name = name;
        spec.programs = {{"Frameworks/Kit", "universal-signed"}};
        const std::string app = makeApp(root_ / "Applications", spec);
        RootSlimming::Request slim = slimRequest(app, carrier);
        slim.files.clear(); // the helper thins by its own plan
        std::string said;
        ASSERT_EQ(
            runHelperSaying({slim}, user, context_.record, said, {std::string("BRIGHTNOOK_HELPER_STOP_AT=") + c.cut}),
            42)
            << said;
        // The administrator updates the app meanwhile; then the user's next
        // run ends the step and asks for the original back.
        writeFile(app + "/Contents/Resources/readme.txt", "Hello, version 2");
        EXPECT_EQ(runHelperSaying({restoreRequest(carrier, without, app)}, user, context_.record, said), 1);
        EXPECT_EQ(said, name + ".app" + c.said);
        EXPECT_EQ(readFile(app + "/Contents/Resources/readme.txt"), "Hello, version 2");
        EXPECT_EQ(identity(carrier + "/" + name + ".app"), slim.app);
        EXPECT_TRUE(fs::is_empty(without));
        EXPECT_EQ(helperFoldersIn(root_ / "Applications"), "");
        EXPECT_EQ(unfinishedLines(context_.record), "");
    }
}

// A user whose standard error is a pipe never read holds up only their own
// run: the helper tells what it has to tell once root's record is let go,
// and another user's run meanwhile is carried out.
TEST_F(HostileRequests, AStandardErrorNeverReadHoldsUpNoOtherUsersRun) {
    if (!exists("/proc/self/syscall"))
        GTEST_SKIP() << "this kernel does not show the system call a process is in (/proc/<pid>/syscall)";
    // A step of the user's that every run of theirs tells about: cut after
    // the exchange, with an item the helper did not make in its folder.
    const RootSlimming::Request slim = slimRequest(app_, root_ / "Home/carrier");
    ASSERT_TRUE(cutAt(slim, context_, "exchanged"));
    const std::string held = appendingPath(slim.folder, slim.staging);
    fs::rename(held + "/Root.app", root_ / "System/Root.app");
    makeFolders(held + "/Root.app/Contents");
    constexpr uid_t another = user - 1;
    makeFolders(root_ / "Another/carrier");
    chownTree(root_ / "Another", another, another);

    // A pipe filled to the brim, never read while the user's run goes on.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const platform::Descriptor reading(ends[0]);
    platform::Descriptor writing(ends[1]);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(65536, 'x');
    while (::write(ends[1], block.data(), block.size()) > 0) {}
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
    Running stuck(
        startHelper({slimRequest(other_, root_ / "Home/spare")}, user, context_.record, root_ / "requests", ends[1]));
    writing.reset();
    const std::string waiting = std::to_string(SYS_write) + " 0x2 ";
    ASSERT_TRUE(waitUntil([&] {
        return readFile("/proc/" + std::to_string(stuck.pid) + "/syscall").starts_with(waiting);
    })) << "the helper never wrote to its standard error";

    // Another user's run meanwhile.
    const SlimIdentity theirs = identity(other_);
    RootSlimming::Request slimOther = slimRequest(other_, root_ / "Another/carrier");
    slimOther.files.clear(); // the helper thins by its own plan
    slimOther.staging = std::string(RootSlimming::stagingPrefix) + "0C";
    std::string said;
    EXPECT_EQ(runHelperSaying({slimOther}, another, context_.record, said), 0) << said;
    EXPECT_EQ(identity(root_ / "Another/carrier/Other.app"), theirs);

    // Read at last, the user's run ends, having told what it had to tell.
    std::string told;
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_TRUE(waitUntil([&] {
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) told.append(buffer, std::size_t(got));
        return got == 0;
    }));
    EXPECT_EQ(stuck.exit(), 1);
    EXPECT_NE(told.find("left there for the administrator"), std::string::npos);
}

// A run waits for root's record only so long while another holds it, and
// then leaves its request, saying why.
TEST_F(HostileRequests, ARunWaitsForTheRecordOnlySoLong) {
    makeFolders(context_.record);
    ASSERT_EQ(::chmod(context_.record.c_str(), 0700), 0);
    platform::Descriptor lock(::open((context_.record + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock);
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    const SlimIdentity original = identity(app_);
    const RootSlimming::Request slim = slimRequest(app_, root_ / "Home/carrier");
    std::string said;
    EXPECT_EQ(runHelperSaying({slim}, user, context_.record, said, {"BRIGHTNOOK_HELPER_RECORD_WAIT=300"}), 1);
    lock.reset();
    EXPECT_EQ(said, "Root.app is left as it was: another run of the helper held its record for longer than 1 s.\n");
    EXPECT_EQ(identity(app_), original);
    EXPECT_TRUE(fs::is_empty(root_ / "Home/carrier"));
    // Let go, the record is the request's.
    EXPECT_EQ(runHelperSaying({slim}, user, context_.record, said), 0) << said;
    EXPECT_EQ(identity(root_ / "Home/carrier/Root.app"), original);
}

namespace {

// A check made in a child with mounts of its own: says why on standard
// output and answers `code` when it fails.
#define CHECK_OR(condition, code, ...) \
    do {                               \
        if (!(condition)) {            \
            std::printf(__VA_ARGS__);  \
            std::printf("\n");         \
            return code;               \
        }                              \
    } while (0)

} // namespace

// A step whose app folder is away for a run or two (its disk not mounted,
// the folder renamed) is kept, and each run says it cannot be reached; once
// the folder is back, the next run ends it and the original can be put back.
// Only once the helper's own folder is known gone from its file system,
// mounted, is the step given up.
TEST_F(HostileRequests, AStepWhoseFolderIsAwayForARunIsKeptUntilItIsBack) {
    std::string output;
    const int status = runInPrivateMounts(
        [&]() -> int {
            const std::string disk = root_ / "Disk", away = root_ / "Away";
            makeFolders(disk);
            makeFolders(away);
            CHECK_OR(mountTmpfs(disk, 64ll << 20) && ::chmod(disk.c_str(), 0755) == 0, 1, "cannot mount a tmpfs");
            makeFolders(disk + "/Applications");
            makeFolders(disk + "/Home/without");
            chownTree(disk + "/Home", user, user);
            SlimAppSpec spec;
            spec.programs = {{"Frameworks/Kit", "universal-signed"}};
            struct Case {
                const char* name;
                const char* cut; // where the helper's step stops
                std::function<bool()> goAway, comeBack;
            };
            const std::string apps = disk + "/Applications", moved = disk + "/Applications moved";
            const std::vector<Case> cases = {
                {"Renamed", "exchanged", [&] { return ::rename(apps.c_str(), moved.c_str()) == 0; },
                 [&] { return ::rename(moved.c_str(), apps.c_str()) == 0; }},
                {"Unmounted", "exchanged", [&] { return bindMount(disk, away) && ::umount2(disk.c_str(), 0) == 0; },
                 [&] { return bindMount(away, disk) && ::umount2(away.c_str(), 0) == 0; }},
                // Cut once the helper's folder went (the original in the
                // user's folder), before the step was noted as ended.
                {"RenamedWhenCleared", "cleared", [&] { return ::rename(apps.c_str(), moved.c_str()) == 0; },
                 [&] { return ::rename(moved.c_str(), apps.c_str()) == 0; }},
            };
            std::string said;
            const RootSlimming::Request unrelated = slimRequest(other_, root_ / "Home/spare");
            for (const Case& c : cases) {
                spec.name = c.name;
                const std::string app = makeApp(apps, spec), carrier = disk + "/Home/" + c.name;
                makeFolders(carrier);
                ::chown(carrier.c_str(), user, user);
                RootSlimming::Request slim = slimRequest(app, carrier);
                slim.files.clear();
                CHECK_OR(runHelperSaying({slim}, user, context_.record, said,
                                         {std::string("BRIGHTNOOK_HELPER_STOP_AT") + "=" + c.cut}) == 42,
                         2, "%s: not cut: %s", c.name, said.c_str());
                CHECK_OR(c.goAway(), 3, "%s: cannot take the folder away", c.name);
                for (int run = 0; run < 2; ++run) {
                    runHelperSaying({unrelated}, user, context_.record, said);
                    CHECK_OR(said.starts_with(apps +
                                              " cannot be reached now, so the helper keeps its unfinished step "
                                              "for " +
                                              c.name + ".app until it can be: "),
                             4, "%s: run %d said: %s", c.name, run, said.c_str());
                    CHECK_OR(unfinishedLines(context_.record) == "entry slimming\n", 5, "%s: run %d: the record: %s",
                             c.name, run, readFile(context_.record + "/installed").c_str());
                }
                CHECK_OR(c.comeBack(), 6, "%s: cannot bring the folder back", c.name);
                const int restored = runHelperSaying({restoreRequest(carrier, disk + "/Home/without", app)}, user,
                                                     context_.record, said);
                CHECK_OR(restored == 0, 7, "%s: not put back: %s", c.name, said.c_str());
                CHECK_OR(identity(app) == slim.app, 8, "%s: not the original", c.name);
                CHECK_OR(helperFoldersIn(apps) == "" && unfinishedLines(context_.record) == "", 9, "%s: left over",
                         c.name);
            }
            // Gone for good, the helper's folder with it: given up, and said so.
            spec.name = "Gone";
            const std::string app = makeApp(apps, spec), carrier = disk + "/Home/Gone";
            makeFolders(carrier);
            ::chown(carrier.c_str(), user, user);
            RootSlimming::Request slim = slimRequest(app, carrier);
            slim.files.clear();
            CHECK_OR(
                runHelperSaying({slim}, user, context_.record, said, {"BRIGHTNOOK_HELPER_STOP_AT=exchanged"}) == 42, 10,
                "Gone: not cut: %s", said.c_str());
            CHECK_OR(::rename(apps.c_str(), moved.c_str()) == 0, 11, "cannot move the folder");
            fs::remove_all(moved);
            makeFolders(apps);
            runHelperSaying({unrelated}, user, context_.record, said);
            CHECK_OR(said.starts_with(apps + " is gone, so the helper gives up its unfinished step for Gone.app (its " +
                                      "folder " + appendingPath(apps, slim.staging) + " went with it).\n"),
                     12, "Gone: said: %s", said.c_str());
            CHECK_OR(readFile(context_.record + "/installed") == "", 13, "Gone: the record: %s",
                     readFile(context_.record + "/installed").c_str());
            return 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}

// An original the helper hands back into its user's work folder made again,
// on a file system that is full: nothing of the work folder is left, neither
// root's nor half made, and once there is space again the next run hands it
// back whole, the user's.
TEST_F(HostileRequests, AHandBackOnAFullFileSystemLeavesNothingAndIsDoneOnceThereIsSpace) {
    std::string output;
    const int status = runInPrivateMounts(
        [&]() -> int {
            const std::string disk = root_ / "Disk";
            makeFolders(disk);
            CHECK_OR(mountTmpfs(disk, 32ll << 20) && ::chmod(disk.c_str(), 0755) == 0, 1, "cannot mount a tmpfs");
            const std::string home = disk + "/Home", work = home + "/Work", carrier = work + "/carrier";
            makeFolders(disk + "/Applications");
            makeFolders(carrier);
            chownTree(home, user, user);
            SlimAppSpec spec;
            spec.name = "Root";
            spec.programs = {{"Frameworks/Kit", "universal-signed"}};
            const std::string app = makeApp(disk + "/Applications", spec);
            RootSlimming::Request slim = slimRequest(app, carrier);
            slim.files.clear();
            std::string said;
            CHECK_OR(
                runHelperSaying({slim}, user, context_.record, said, {"BRIGHTNOOK_HELPER_STOP_AT=exchanged"}) == 42, 2,
                "not cut: %s", said.c_str());
            const std::string held = appendingPath(slim.folder, slim.staging) + "/Root.app";
            // The work folder went (an earlier build settled the step), and
            // the file system is full.
            fs::remove_all(work);
            {
                const platform::Descriptor filler(
                    ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
                const std::string block(1 << 20, 'x');
                while (filler && ::write(filler.get(), block.data(), block.size()) > 0) {}
                CHECK_OR(errno == ENOSPC, 3, "not full: %s", std::strerror(errno));
            }
            const RootSlimming::Request unrelated = slimRequest(other_, root_ / "Home/spare");
            for (int run = 0; run < 2; ++run) {
                runHelperSaying({unrelated}, user, context_.record, said);
                CHECK_OR(
                    said.find("Cannot note the app in " + work + ": No space left on device.") != std::string::npos, 4,
                    "run %d said: %s", run, said.c_str());
                CHECK_OR(fs::is_empty(home), 5, "run %d left %s", run,
                         fs::begin(fs::directory_iterator(home))->path().c_str());
                CHECK_OR(identity(held) == slim.app, 6, "run %d: the original left the helper's folder", run);
            }
            // Space again: handed back whole, the user's, past a folder a
            // run cut short after giving it to the user left under the name
            // such a folder is made under.
            ::unlink((disk + "/filler").c_str());
            const std::string cutShort = home + "/" + slim.staging + ".returning";
            for (const std::string& left : {cutShort, cutShort + ".1"}) {
                makeFolders(left);
                chownTree(left, user, user);
            }
            runHelperSaying({unrelated}, user, context_.record, said);
            struct stat status {};
            for (const std::string& made : {work, work + "/" + RootSlimming::returnedNote, carrier})
                CHECK_OR(::lstat(made.c_str(), &status) == 0 && status.st_uid == user && status.st_gid == user, 7,
                         "%s is not the user's: %s", made.c_str(), said.c_str());
            CHECK_OR(readFile(work + "/" + RootSlimming::returnedNote) == app + "\n", 8, "the note names %s",
                     readFile(work + "/" + RootSlimming::returnedNote).c_str());
            CHECK_OR(identity(carrier + "/Root.app") == slim.app, 9, "not handed back: %s", said.c_str());
            CHECK_OR(!exists(appendingPath(slim.folder, slim.staging)), 10, "the helper's folder is left");
            CHECK_OR(unfinishedLines(context_.record) == "", 11, "the record: %s",
                     readFile(context_.record + "/installed").c_str());
            return 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}

// A carrier or a place for the copy on another volume (a tmpfs of the
// user's), or on another mount of the app's own volume (a folder of the
// user's bound elsewhere), where nothing moves by rename: the helper refuses
// the request before it makes anything, and the app, its original and the
// record stay as they were; a settle never takes such a place for a carrier
// that is gone. Through the helper program, as pkexec runs it.
TEST_F(HostileRequests, APlaceOnAnotherMountIsRefusedBeforeAnythingIsMade) {
    const std::string carrier = root_ / "Home/carrier", without = root_ / "Home/without";
    const std::string memory = root_ / "Home/memory", bound = root_ / "Home/bound";
    const std::string said = root_ / "said", installed = context_.record + "/installed";
    const std::vector<std::string> folders = {memory, bound, carrier + " bound", root_ / "Home/spare/Empty"};
    for (const std::string& folder : folders) makeFolders(folder);
    for (const std::string& folder : folders) chownTree(folder, user, user);
    std::string output;
    const int status = runInPrivateMounts(
        [&] {
            int failed = 0;
            const auto check = [&](bool holds, const std::string& what) {
                if (!holds) {
                    std::printf("%s\n", what.c_str());
                    ++failed;
                }
            };
            if (!mountTmpfs(memory) || ::chown(memory.c_str(), user, user) != 0 ||
                !bindMount(root_ / "Home/aside", bound) || !bindMount(carrier, carrier + " bound"))
                return 100;
            makeFolders(memory + "/carrier");
            makeFolders(memory + "/without");
            chownTree(memory, user, user);
            struct Case {
                const char* name;
                std::function<RootSlimming::Request()> request;
                std::string refused; // the place the helper names
            };
            const std::vector<Case> slims = {
                {"a carrier on a tmpfs", [&] { return slimRequest(app_, memory + "/carrier"); }, memory + "/carrier"},
                {"a carrier on a bind mount", [&] { return slimRequest(app_, bound); }, bound},
            };
            const std::vector<Case> restores = {
                {"the copy's place on a tmpfs", [&] { return restoreRequest(carrier, memory + "/without"); },
                 memory + "/without"},
                {"the copy's place on a bind mount", [&] { return restoreRequest(carrier, bound); }, bound},
                {"the carrier through a bind mount", [&] { return restoreRequest(carrier + " bound", without); },
                 carrier + " bound"},
            };
            const auto refuse = [&](const std::vector<Case>& cases, const std::string& record) {
                for (const Case& c : cases) {
                    const SlimIdentity app = identity(app_);
                    check(runHelper(c.request(), user, context_.record, said) == 1, std::string(c.name) + ": done");
                    check(readFile(said) == c.refused + " is not on the volume of the app, so nothing moves there.\n",
                          std::string(c.name) + ": said " + readFile(said));
                    check(identity(app_) == app, std::string(c.name) + ": the app changed");
                    check(helperFoldersIn(root_ / "Applications").empty(), std::string(c.name) + ": a folder made");
                    check(fs::is_empty(memory + "/carrier") && fs::is_empty(memory + "/without") && fs::is_empty(bound),
                          std::string(c.name) + ": something moved there");
                    // Nothing noted for a slim; the slimmed copy still installed for a restore.
                    const std::string noted = exists(installed) ? readFile(installed) : std::string();
                    check(record.empty() ? noted.empty() : noted.starts_with(record),
                          std::string(c.name) + ": the record says " + noted);
                }
            };
            refuse(slims, "");
            check(runHelper(slimRequest(app_, carrier), user, context_.record) == 0, "the slim into the user's folder");
            const SlimIdentity original = identity(carrier + "/Root.app");
            refuse(restores, "entry installed ");
            check(identity(carrier + "/Root.app") == original, "the original moved");
            check(runHelper(restoreRequest(carrier, without), user, context_.record) == 0, "the restore");
            check(identity(app_) == original, "the original is not back");
            // A step cut after the exchange whose carrier is gone: a settle
            // naming a carrier on the tmpfs does not get the original, which
            // goes to a new folder of the user's where the carrier was.
            const RootSlimming::Request cut = slimRequest(app_, carrier);
            check(cutAt(cut, context_, "exchanged"), "the cut");
            check(::umount2((carrier + " bound").c_str(), 0) == 0 && ::rmdir(carrier.c_str()) == 0,
                  "the carrier stays");
            RootSlimming::Request settle = cut;
            settle.kind = RootSlimming::Request::Kind::settle;
            settle.originalPlace = memory + "/carrier";
            settle.originalPlaceIdentity = identity(settle.originalPlace);
            settle.original = cut.app;
            settle.copyPlace = memory + "/without";
            settle.copyPlaceIdentity = identity(settle.copyPlace);
            const int settled = runHelper(settle, user, context_.record, said);
            check(settled == 0, "the settle: " + readFile(said));
            check(identity(carrier + "/Root.app") == cut.app, "the original is not where the carrier was");
            check(fs::is_empty(memory + "/carrier"), "the original went to the tmpfs");
            const int restored =
                runHelper(restoreRequest(carrier, root_ / "Home/spare/Empty"), user, context_.record, said);
            check(restored == 0, "the restore after the settle: " + readFile(said));
            check(identity(app_) == cut.app, "the original is not back after the settle");
            return failed;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    ASSERT_NE(status, 100) << "cannot mount a tmpfs or bind a folder";
    EXPECT_EQ(status, 0) << output;
}

namespace {

// The folder the unified control group hierarchy is mounted on, its top
// there; empty when none is.
std::string unifiedHierarchy() {
    for (const platform::MountEntry& mount : platform::mounts())
        if (mount.fileSystem == "cgroup2" && mount.root == "/") return mount.point;
    return {};
}

// The folder of the control group `process` runs in, as /proc tells it.
std::string controlGroupOf(pid_t process, const std::string& top) {
    std::istringstream lines(readFile("/proc/" + std::to_string(process) + "/cgroup"));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("0::/")) return line == "0::/" ? top : top + line.substr(3);
    return {};
}

// Whether `text` could be written to the file at `path`.
bool writeText(const std::string& path, const std::string& text) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0) return false;
    const bool written = ::write(file, text.data(), text.size()) == ssize_t(text.size());
    ::close(file);
    return written;
}

// Whether `step`, run as `user` in a forked child, answered true.
bool asUser(uid_t user, const std::function<bool()>& step) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(2);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether the control group at `folder` and every file in it are root's alone.
bool isRootsAlone(const std::string& folder) {
    const auto alone = [](const std::string& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && status.st_uid == 0 && (status.st_mode & 022) == 0;
    };
    if (!alone(folder)) return false;
    for (const auto& entry : fs::directory_iterator(folder))
        if (!entry.is_directory() && !alone(entry.path())) return false;
    return true;
}

// Kills whatever runs in the control group at `folder` and removes it.
void removeControlGroup(const std::string& folder) {
    if (folder.empty() || !exists(folder)) return;
    writeText(folder + "/cgroup.kill", "1");
    waitUntil([&] { return ::rmdir(folder.c_str()) == 0 || errno == ENOENT; });
}

// A control group made below the test's own and handed to `user` as a
// desktop session delegates one: the group, and the files that freeze,
// kill and move what runs in it. Removed, with whatever runs in it, when it
// goes.
class UsersControlGroup {
public:
    UsersControlGroup(const std::string& top, uid_t user)
        : path_(controlGroupOf(::getpid(), top) + "/brightnook-test-user." + std::to_string(::getpid())) {
        if (::mkdir(path_.c_str(), 0755) != 0) {
            path_.clear();
            return;
        }
        ::chown(path_.c_str(), user, user);
        for (const char* file :
             {"cgroup.procs", "cgroup.threads", "cgroup.subtree_control", "cgroup.freeze", "cgroup.kill"})
            ::chown((path_ + "/" + file).c_str(), user, user);
    }
    UsersControlGroup(const UsersControlGroup&) = delete;
    UsersControlGroup& operator=(const UsersControlGroup&) = delete;
    ~UsersControlGroup() { removeControlGroup(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace

// Started in a control group its user owns, as a desktop session starts
// everything, the helper carries out its step in a group of root's that it
// made: the user kills and freezes everything in their own group and cannot
// touch the helper's, and the step ends whole; the helper's group goes with
// the helper. Once from a terminal's job (the helper then works in a child
// of its own, in that group too) and once from a plain process.
TEST_F(HostileRequests, TheHelperRunsInAControlGroupOfRootsThatTheUserCannotFreezeOrKill) {
    const std::string top = unifiedHierarchy();
    if (top.empty()) GTEST_SKIP() << "no unified control group hierarchy is mounted here";
    const std::string carrier = root_ / "Home/carrier", without = root_ / "Home/without";
    const std::string input = root_ / "requests";
    struct Case {
        const char* name;
        std::function<RootSlimming::Request()> request;
        bool jobLeader;
    };
    const std::vector<Case> cases = {
        {"a slim from a terminal's job", [&] { return slimRequest(app_, carrier); }, true},
        {"a restore from a plain process", [&] { return restoreRequest(carrier, without); }, false},
    };
    const SlimIdentity original = identity(app_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UsersControlGroup users(top, user);
        if (users.path().empty()) GTEST_SKIP() << "cannot make a control group here: " << std::strerror(errno);
        writeFile(input, RootSlimming::encode({c.request()}));
        std::string group;
        {
            // Held as the original moves between the user's folder and the helper's.
            HeldAtCall helper(SYS_renameat2, 4, RENAME_NOREPLACE, 0, [&] {
                const int in = ::open(input.c_str(), O_RDONLY);
                if (in < 0 || ::dup2(in, 0) != 0 || (c.jobLeader && ::setpgid(0, 0) != 0) ||
                    !writeText(users.path() + "/cgroup.procs", std::to_string(::getpid())))
                    return;
                ::setenv("PKEXEC_UID", std::to_string(user).c_str(), 1);
                ::setenv("BRIGHTNOOK_HELPER_RECORD", context_.record.c_str(), 1);
                ::execl(BRIGHTNOOK_HELPER_TOOL, BRIGHTNOOK_HELPER_TOOL, static_cast<char*>(nullptr));
            });
            ASSERT_TRUE(helper.held());
            group = controlGroupOf(helper.holder(), top);
            // Whatever happens, a group the helper made goes with the test.
            const struct Removal {
                std::string group;
                ~Removal() {
                    if (lastComponent(group).starts_with("brightnook-slim-helper.")) removeControlGroup(group);
                }
            } removal{group};
            ASSERT_FALSE(group == users.path() || group.starts_with(users.path() + "/")) << group;
            EXPECT_EQ(controlGroupOf(helper.process(), top), group);
            EXPECT_TRUE(lastComponent(group).starts_with("brightnook-slim-helper.")) << group;
            for (std::string folder = group; folder.size() >= top.size(); folder = deletingLastComponent(folder))
                EXPECT_TRUE(isRootsAlone(folder)) << folder;
            // The user may freeze and kill everything in their own group, and
            // neither the helper's group.
            EXPECT_TRUE(asUser(user, [&] {
                return writeText(users.path() + "/cgroup.freeze", "1") && writeText(users.path() + "/cgroup.kill", "1");
            }));
            EXPECT_FALSE(asUser(user, [&] {
                return writeText(group + "/cgroup.freeze", "1") || writeText(group + "/cgroup.kill", "1") ||
                    writeText(users.path() + "/cgroup.procs", std::to_string(helper.holder()));
            }));
            EXPECT_TRUE(helper.finish());
        }
        EXPECT_FALSE(exists(group)) << group;
    }
    // Slimmed and put back whole.
    EXPECT_EQ(identity(app_), original);
    EXPECT_TRUE(exists(without + "/Root.app"));
    EXPECT_EQ(readFile(context_.record + "/installed"), "");
}

// Where the system offers no control group of root's (no unified hierarchy
// mounted), the helper says so, and carries out its step in the caller's.
TEST_F(HostileRequests, TheHelperSaysSoWhereNoControlGroupOfRootsCanBeHad) {
    const std::string said = root_ / "said", carrier = root_ / "Home/carrier";
    const SlimIdentity original = identity(app_);
    std::string output;
    const int status = runInPrivateMounts(
        [&] {
            for (const platform::MountEntry& mount : platform::mounts())
                if (mount.fileSystem == "cgroup2" && ::umount2(mount.point.c_str(), MNT_DETACH) != 0) return 100;
            if (runHelper(slimRequest(app_, carrier), user, context_.record, said) != 0) return 1;
            std::printf("%s", readFile(said).c_str());
            return 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    ASSERT_NE(status, 100) << "cannot unmount the unified control group hierarchy";
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output,
              "The slimming helper runs in the control group of the user who asked: no unified control "
              "group hierarchy holds its group.\n");
    EXPECT_EQ(identity(carrier + "/Root.app"), original);
}
