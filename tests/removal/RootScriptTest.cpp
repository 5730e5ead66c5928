#include "RemovalFixture.h"

#include "core/removal/PrivilegedRunner.h"
#include "core/removal/RootScript.h"

#include "core/platform/Process.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace brightnook;
using brightnook::test::makeFolders;
using brightnook::test::readFile;
using brightnook::test::TempDir;
using brightnook::test::writeFile;

namespace {

// Writes an executable shell script standing in for pkexec.
std::string writeStub(const TempDir& dir, const std::string& body) {
    std::string path = dir / "pkexec-stub";
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Runs a prelude function in the current user's shell; the exit status.
int runPrelude(const std::string& commands) {
    return platform::runProcess("/bin/sh", {"-s"}, std::string(RootScript::prelude) + commands).exitCode;
}

std::string ownerAndMode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    char text[48];
    std::snprintf(text, sizeof text, "%u:%u %o%s", st.st_uid, st.st_gid, st.st_mode & 07777,
                  S_ISDIR(st.st_mode) ? " folder" : "");
    return text;
}

} // namespace

TEST(RootScript, PreludeKeepsMoveAndOwnAndEndsInABlank) {
    const std::string original =
        "move() { [ ! -e \"$2\" ] && [ ! -L \"$2\" ] && /bin/mv -n -- \"$1\" \"$2\" && [ ! -e \"$1\" ] && [ ! -L "
        "\"$1\" ]; }; "
        "own() { /usr/bin/find -P \"$2\" \\( -type d -o -links 1 \\) -exec /usr/sbin/chown -h \"$1\" {} + ; }; ";
    std::string expected = original;
    expected.replace(expected.find("/usr/sbin/chown"), 15, "/bin/chown");
    EXPECT_EQ(RootScript::prelude.substr(0, expected.size()), expected);
    EXPECT_EQ(RootScript::prelude.back(), ' ');
    for (const char* tool :
         {"/bin/chown", "/usr/bin/stat", "/bin/pwd", "/bin/mv", "/bin/rm", "/bin/mkdir", "/usr/bin/flock"})
        EXPECT_EQ(::access(tool, X_OK), 0) << tool;
}

TEST(RootScript, QuoteMakesOneShellWordOfAnything) {
    struct Case {
        std::string text, quoted;
    } cases[] = {
        {"", "''"},
        {"/tmp/it's", "'/tmp/it'\\''s'"},
        {"/a b/\"c\"/$HOME/\\n", "'/a b/\"c\"/$HOME/\\n'"},
    };
    for (const auto& c : cases) EXPECT_EQ(RootScript::quote(c.text), c.quoted);

    // The shell gives back exactly the bytes, whatever they are.
    const std::string hostile = "it's $(echo no) `echo no` \"q\" \\ \n-x \xff\xfe end";
    auto echoed = platform::runProcess("/bin/sh", {"-s"}, "printf %s " + RootScript::quote(hostile));
    EXPECT_EQ(echoed.output, hostile);
}

TEST(RootScript, MoveRefusesOccupiedAndDanglingDestinationsAndInsideSeesLinks) {
    TempDir dir;
    writeFile(dir / "src", "data");
    writeFile(dir / "taken", "other");
    ::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
    ::symlink(dir.path().c_str(), (dir / "link").c_str());
    auto q = [&](const char* name) { return RootScript::quote(dir / name); };

    EXPECT_NE(runPrelude("move " + q("src") + " " + q("taken")), 0);
    EXPECT_NE(runPrelude("move " + q("src") + " " + q("dangling")), 0);
    EXPECT_EQ(readFile(dir / "src"), "data");
    EXPECT_EQ(readFile(dir / "taken"), "other");

    EXPECT_EQ(runPrelude("inside " + RootScript::quote(dir.path())), 0);
    EXPECT_NE(runPrelude("inside " + q("link")), 0);

    // A folder whose name ends in a line feed is still itself.
    makeFolders(dir / "ends\n");
    EXPECT_EQ(runPrelude("inside " + q("ends\n")), 0);
    EXPECT_NE(runPrelude("inside " + q("ends")), 0);

    EXPECT_EQ(runPrelude("move " + q("src") + " " + q("dst")), 0);
    EXPECT_EQ(readFile(dir / "dst"), "data");
    EXPECT_NE(::access((dir / "src").c_str(), F_OK), 0);
}

// A script holds the folder of its action's notes shared for as long as it
// runs; a path that is no folder (a pipe, a file, a link to either, nothing)
// is never opened, and the script goes on without the lock.
TEST(RootScript, KeepNotesHoldsTheFolderSharedAndOpensNothingElse) {
    TempDir dir;
    makeFolders(dir / "notes");
    writeFile(dir / "file", "x");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir / "pipe").c_str(), (dir / "to-pipe").c_str()), 0);
    const struct {
        std::string path;
        const char* expected;
    } cases[] = {
        {dir / "notes", "held shared\n"}, {dir / "pipe", "free\n"},    {dir / "to-pipe", "free\n"},
        {dir / "file", "free\n"},         {dir / "missing", "free\n"},
    };
    for (const auto& c : cases) {
        // Another process asks for the folder alone, and then shared, while the script runs.
        const std::string notes = RootScript::quote(dir / "notes");
        auto result = platform::runProcess("/bin/sh", {"-s"},
                                           std::string(RootScript::prelude) + "keepnotes " + RootScript::quote(c.path) +
                                               "; if /usr/bin/flock -x -n " + notes +
                                               " true; then echo free; elif /usr/bin/flock -s -n " + notes +
                                               " true; then echo held shared; fi");
        EXPECT_EQ(result.exitCode, 0) << c.path;
        EXPECT_EQ(result.output, c.expected) << c.path;
    }
}

TEST(RootScript, WorkFoldersAreNewEveryTime) {
    auto first = RootScript::makeFolder(SystemPaths::live());
    auto second = RootScript::makeFolder(SystemPaths::live());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& folder : {*first, *second}) {
        EXPECT_EQ(folder.rfind("/var/tmp/Brightnook.", 0), 0u) << folder;
        EXPECT_EQ(folder.size(), std::string("/var/tmp/Brightnook.XXXXXX").size());
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ::rmdir(folder.c_str());
    }

    TempDir dir;
    auto paths = SystemPaths::sandbox(dir.path());
    auto a = RootScript::makeFolder(paths);
    auto b = RootScript::makeFolder(paths);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->rfind(paths.supportDirectory() + "/Work-", 0), 0u);
    EXPECT_EQ(lastComponent(*a).size(), 5u + 36u);

    // A support folder that cannot be made is an error, not a crash.
    writeFile(dir / "blocked", "");
    paths.home = dir / "blocked";
    auto blocked = RootScript::makeFolder(paths);
    EXPECT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().description.empty());
}

TEST(AdministratorPrompt, ScriptTravelsOnStandardInputToTheShell) {
    TempDir dir;
    std::string stub = writeStub(dir,
                                 "printf '%s\\n' \"$@\" > " + RootScript::quote(dir / "args") + "\ncat > " +
                                     RootScript::quote(dir / "input") + "\necho noise >&2\nexit 0\n");
    std::string script(300 * 1024, 'a'); // beyond the kernel's limit for one argument
    script += "\n\xff end";
    AdministratorPrompt prompt(stub);
    EXPECT_EQ(prompt.run(script, "Brightnook needs to move protected items to the Trash."), std::nullopt);
    EXPECT_EQ(readFile(dir / "args"), "--disable-internal-agent\n/bin/sh\n");
    EXPECT_EQ(readFile(dir / "input"), "{\n" + script + "\n}\n");
}

TEST(AdministratorPrompt, AScriptCutShortRunsNotAtAll) {
    TempDir dir;
    std::string first = "touch " + RootScript::quote(dir / "ran") + "\n";
    // The shell gets the first command whole, then the input ends.
    std::string stub = writeStub(dir, "head -c " + std::to_string(2 + first.size() + 10) + " | /bin/sh\n");
    std::string script = first;
    for (int i = 0; i < 100; ++i) script += "true\n";
    EXPECT_TRUE(AdministratorPrompt(stub).run(script, "prompt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    EXPECT_EQ(AdministratorPrompt(writeStub(dir, "/bin/sh\n")).run(script, "prompt"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(dir / "ran"));
}

TEST(AdministratorPrompt, ExitStatusesMapToErrors) {
    struct Case {
        const char* body;
        std::optional<PrivilegeError> expected;
    } cases[] = {
        {"echo 'warning only' >&2; exit 0", std::nullopt},
        {"echo 'Error executing command as another user: Request dismissed' >&2; exit 126",
         PrivilegeError::cancelled()},
        {"printf 'Not authorized.\\n' >&2; exit 127", PrivilegeError::failed("Not authorized.\n")},
        {"printf 'bad \\377 byte\\n' >&2; exit 1", PrivilegeError::failed("bad \xEF\xBF\xBD byte\n")},
        // One replacement per impossible byte or cut-short sequence: an overlong form and a
        // surrogate are three each, a lead byte cut short by a letter is one.
        {"printf '\\340\\200\\200|\\355\\240\\200|\\342\\202A|\\303\\251\\n' >&2; exit 1",
         PrivilegeError::failed("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
                                "\xEF\xBF\xBD"
                                "A|\xC3\xA9\n")},
        {"exit 1", PrivilegeError::failed("The administrator script failed with status 1.")},
    };
    for (const auto& c : cases) {
        TempDir dir;
        AdministratorPrompt prompt(writeStub(dir, std::string("cat >/dev/null\n") + c.body + "\n"));
        EXPECT_EQ(prompt.run("true", "prompt"), c.expected) << c.body;
    }
    EXPECT_EQ(PrivilegeError::cancelled().description(), "The administrator password was not entered.");
    EXPECT_EQ(AdministratorPrompt("/nonexistent/pkexec").run("true", "p")->kind, PrivilegeError::Kind::failed);
}

// What pkexec says when it cannot ask or is refused becomes one plain
// sentence; its own words go to the log.
TEST(AdministratorPrompt, PromptFailuresReadAsPlainSentences) {
    const struct {
        const char* raw;
        std::optional<PrivilegeError> expected;
    } cases[] = {
        {"Error executing command as another user: No authentication agent found.",
         PrivilegeError::failed("No administrator prompt could be shown, as no password agent is running on this "
                                "desktop, so nothing could be done as the administrator.")},
        {"Error getting authority: Error initializing authority: Could not connect: No such file or directory",
         PrivilegeError::failed("The system's permission service (polkit) is not running, so nothing could be "
                                "done as the administrator.")},
        {"Error executing command as another user: Not authorized\n\nThis incident has been reported.",
         PrivilegeError::failed("This account is not allowed to act as the administrator.")},
        {"Error executing command as another user: Request dismissed", PrivilegeError::cancelled()},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string log = dir.path() + "/Logs/scan.log";
        AdministratorPrompt prompt(
            writeStub(dir, std::string("cat >/dev/null\nprintf '") + c.raw + "\\n' >&2; exit 127\n"), log);
        EXPECT_EQ(prompt.run("true", "prompt"), c.expected) << c.raw;
        if (c.expected->kind == PrivilegeError::Kind::failed) {
            EXPECT_NE(readFile(log).find(std::string(c.raw).substr(0, 30)), std::string::npos) << c.raw;
        }
    }
    // The script's own words stand as they are.
    EXPECT_EQ(AdministratorPrompt::plainReason("mv: cannot move 'a': Not authorized"), std::nullopt);
}

TEST(AdministratorPrompt, SurvivesAPromptThatExitsWithoutReadingTheScript) {
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    TempDir dir;
    AdministratorPrompt prompt(writeStub(dir, "exit 126\n"));
    auto result = prompt.run(std::string(8 << 20, 'x'), "prompt");
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(result, PrivilegeError::cancelled());
}

TEST(RootScript, AVolumesTrashIsMadeUnderAnotherNameAndOnlyThenTakesItsOwn) {
    // Root gives the folder to another user; anyone else can give it only to themselves.
    const bool root = ::geteuid() == 0;
    const std::string uid = root ? "65534" : std::to_string(::geteuid());
    const std::string owner = uid + ":" + (root ? "65534" : std::to_string(::getegid()));
    TempDir dir;
    const std::string trash = dir / (".Trash-" + uid);
    const std::string made = RootScript::quote(trash);
    // A command cut before its owner makes nothing that would stay root's.
    EXPECT_NE(runPrelude("mktrash " + made), 0);
    EXPECT_TRUE(test::entriesBelow(dir.path()).empty());
    ASSERT_EQ(runPrelude("mktrash " + made + " " + owner), 0);
    // Whole and the user's from the moment it has its name; nothing else is left in the top folder.
    for (const std::string& folder : {trash, trash + "/files", trash + "/info"})
        EXPECT_EQ(ownerAndMode(folder), owner + " 700 folder") << folder;
    EXPECT_EQ(test::entriesBelow(dir.path()), (std::vector<std::string>{".Trash-" + uid}));
    // Anything at the name already stays as it is, and the temporary folder goes.
    writeFile(trash + "/files/kept", "kept");
    EXPECT_NE(runPrelude("mktrash " + made + " " + owner), 0);
    EXPECT_EQ(readFile(trash + "/files/kept"), "kept");
    EXPECT_EQ(test::entriesBelow(dir.path()), (std::vector<std::string>{".Trash-" + uid}));
}

// A cut inside the step leaves its temporary folder at the volume's top: the
// next making of that trash drops what the step left, and nothing else.
TEST(RootScript, MakingATrashDropsTheTemporaryFoldersACutLeft) {
    const bool root = ::geteuid() == 0;
    const std::string uid = root ? "65534" : std::to_string(::geteuid());
    const std::string owner = uid + ":" + (root ? "65534" : std::to_string(::getegid()));
    TempDir dir;
    const std::string trash = dir / (".Trash-" + uid);
    // Made as the step makes them: the temporary folder, its two folders, their owner.
    const auto leftover = [&](const std::string& name, bool inner, bool given) {
        const std::string folder = trash + "." + name;
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
        if (inner) {
            for (const char* part : {"/files", "/info"}) EXPECT_EQ(::mkdir((folder + part).c_str(), 0700), 0);
        }
        if (given) {
            EXPECT_EQ(runPrelude("/bin/chown -R " + owner + " " + RootScript::quote(folder)), 0);
        }
        return folder;
    };
    leftover("aB3xY9", false, false); // cut right after mktemp
    leftover("Qq7Rr2", true, false);  // after its files/ and info/
    leftover("zz0000", true, true);   // after chown, before the rename
    // What stays: a folder that holds something, one named otherwise, a link.
    writeFile(leftover("kEpT01", true, true) + "/files/item", "item");
    leftover("short", true, false);
    makeFolders(dir / "target/files");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (trash + ".Link00").c_str()), 0);
    std::vector<std::string> kept{".Trash-" + uid, ".Trash-" + uid + ".Link00", ".Trash-" + uid + ".kEpT01",
                                  ".Trash-" + uid + ".short", "target"};
    if (root) {
        // Another user's folder of that name is not ours to drop.
        leftover("other0", true, false);
        ASSERT_EQ(::chown((trash + ".other0").c_str(), 12345, 12345), 0);
        kept.push_back(".Trash-" + uid + ".other0");
    }
    std::sort(kept.begin(), kept.end());

    ASSERT_EQ(runPrelude("mktrash " + RootScript::quote(trash) + " " + owner), 0);
    EXPECT_EQ(test::entriesBelow(dir.path()), kept);
    EXPECT_EQ(ownerAndMode(trash), owner + " 700 folder");
    EXPECT_EQ(readFile(trash + ".kEpT01/files/item"), "item");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target/files"));
}

TEST(RootScript, CarryNeverCopiesAcrossABindMount) {
    TempDir dir;
    std::string output;
    int status = test::runInPrivateMounts(
        [&]() -> int {
            // The source folder is a bind mount of a folder on the same volume.
            writeFile(dir / "elsewhere/item", "item");
            makeFolders(dir / "folder");
            makeFolders(dir / "carrier");
            if (!test::bindMount(dir / "elsewhere", dir / "folder")) return 100;
            struct stat folder {
            }, item{};
            if (::stat((dir / "folder").c_str(), &folder) != 0 || ::lstat((dir / "folder/item").c_str(), &item) != 0)
                return 101;
            const std::string word = RootScript::identityWord(item.st_dev, item.st_ino, 0);
            const std::string folderWord = RootScript::identityWord(folder.st_dev, folder.st_ino, 0);
            int moved =
                runPrelude("carry " + RootScript::quote(dir / "folder") + " " + RootScript::quote(folderWord) +
                           " item " + RootScript::quote(word) + " " + RootScript::quote(dir / "carrier") + " ''");
            if (moved == 0) return 1;
            if (readFile(dir / "folder/item") != "item") return 2;
            if (!test::entriesBelow(dir / "carrier").empty()) return 3;
            return 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}
