/*
 * Tests of Trash, which moves items into a trash folder and writes for each an info file holding
 * the encoded original path and the deletion date. The cases cover colliding and overlong names,
 * moves through an already open folder descriptor, checks that a trashed entry is still the same
 * item, where the home trash lies, per-volume top-folder trashes, and refusal of linked or exposed
 * folders. Tests needing their own mounts run a lambda through runInPrivateMounts and report by
 * exit code: codes of 100 and above mark a setup step that failed, smaller codes a broken
 * expectation.
 */
#include "core/platform/Trash.h"

#include "core/foundation/SystemPaths.h"
#include "core/platform/Process.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace brightnook;
using brightnook::platform::Trash;
using brightnook::test::exists;
using brightnook::test::makeFolders;
using brightnook::test::readFile;
using brightnook::test::TempDir;
using brightnook::test::writeFile;

namespace {

// lstat gives the link's own inode rather than its target's, and 0 stands for a path that cannot
// be read; the move is a rename, so the trashed file should keep this inode.
std::uint64_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Mounts a tiny tmpfs at `folder` and fills every inode it has with files
// f0, f1 ...: a volume with no room for anything more. False when it cannot.
bool mountFullVolume(const std::string& folder) {
    makeFolders(folder);
    // nr_inodes=8 caps the files the volume can ever hold, so the loop below soon runs out;
    // mounting needs privilege, which is why failure is reported rather than asserted.
    if (::mount("brightnook-test", folder.c_str(), "tmpfs", 0, "size=1m,nr_inodes=8,mode=0755") != 0) return false;
    // Files are created until open fails, so their count depends on how many inodes the mount
    // leaves free, not on a fixed number.
    for (int i = 0;; ++i) {
        int fd = ::open((folder + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) break;
        ::close(fd);
    }
    return true;
}

// Moving a file of a full volume to the Trash fails in the system's words and leaves it.
int failsForLackOfSpace(const Trash& trash, const std::string& item) {
    // Returns 0 when all holds; 1 if the move wrongly succeeded, 2 for an error other than ENOSPC
    // (printed into the captured output), 3 if the item was lost anyway. Callers shift these so
    // each failure keeps its own exit code.
    std::error_code error;
    if (trash.moveToTrash(item, error)) return 1;
    if (error != std::errc::no_space_on_device) {
        std::printf("%s\n", error.message().c_str());
        return 2;
    }
    return exists(item) ? 0 : 3;
}

} // namespace

TEST(Trash, ItemEntersWithAnInfoFileNamingItsRawPath) {
    TempDir dir;
    Trash trash(dir / "data/Trash");
    // A space, a percent sign, the bytes 0xFF and 0xFE (not valid UTF-8) and a newline: each must
    // be escaped for the info file to stay one key per line.
    const std::string name = "a b%c\xff\xfe\n.txt";
    std::string item = dir / name;
    writeFile(item, "content");
    // Taken before the move so the recorded identity can be compared against the item as it was.
    auto inode = inodeOf(item);

    std::error_code error;
    auto moved = trash.moveToTrash(item, error);
    ASSERT_TRUE(moved) << error.message();
    EXPECT_EQ(moved->location, dir / ("data/Trash/files/" + name));
    EXPECT_EQ(moved->infoFile, dir / ("data/Trash/info/" + name + ".trashinfo"));
    EXPECT_EQ(moved->origin, item);
    EXPECT_EQ(moved->identity.inode, inode);
    // The identity also carries a birth time, so a reused inode number alone cannot pass for the
    // same item.
    EXPECT_NE(moved->identity.birth, 0);
    EXPECT_EQ(readFile(moved->location), "content");
    EXPECT_FALSE(exists(item));

    // "[Trash Info]\nPath=<encoded>\nDeletionDate=YYYY-MM-DDThh:mm:ss\n"
    std::string info = readFile(moved->infoFile);
    // The info file must start with the header and Path key; the path is everything up to the
    // DeletionDate key, and the date is the rest.
    const std::string head = "[Trash Info]\nPath=", dateKey = "\nDeletionDate=";
    ASSERT_EQ(info.rfind(head, 0), 0u) << info;
    auto dateAt = info.find(dateKey);
    ASSERT_NE(dateAt, std::string::npos) << info;
    std::string path = info.substr(head.size(), dateAt - head.size());
    std::string date = info.substr(dateAt + dateKey.size());
    // Nineteen date characters plus the closing newline; positions 4 and 7 hold '-', 10 holds 'T',
    // 13 and 16 hold ':', every other position a digit.
    ASSERT_EQ(date.size(), 20u) << date;
    for (std::size_t i = 0; i < 19; ++i) {
        char expected = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
        if (expected == '0')
            EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;
        else
            EXPECT_EQ(date[i], expected) << date;
    }
    EXPECT_EQ(date.back(), '\n');
    EXPECT_EQ(path, Trash::encodePath(item));
    // None of the raw space, newline, 0xFF or 0xFE bytes may survive encoding, yet decoding must
    // give back the exact original bytes.
    EXPECT_EQ(path.find_first_of(std::string(" \n\xff\xfe", 4)), std::string::npos);
    EXPECT_EQ(Trash::decodePath(path), item);
    EXPECT_EQ(Trash::originOf(moved->location), item);

    // Each of the three folders is made with mode 0700, readable by its owner alone.
    for (const char* folder : {"data/Trash", "data/Trash/files", "data/Trash/info"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

TEST(Trash, CollisionsTakeTheNextNumberAndLongNamesAreShortened) {
    TempDir dir;
    Trash trash(dir / "Trash");
    std::error_code error;
    std::vector<std::string> locations;
    for (const char* folder : {"one", "two", "three"}) {
        writeFile(dir / (std::string(folder) + "/same"), folder);
        auto moved = trash.moveToTrash(dir / (std::string(folder) + "/same"), error);
        ASSERT_TRUE(moved) << error.message();
        locations.push_back(moved->location);
        EXPECT_EQ(readFile(moved->location), folder);
        EXPECT_EQ(Trash::originOf(moved->location), dir / (std::string(folder) + "/same"));
    }
    // The first item keeps its name; later ones of the same name get ".2", then ".3", so numbering
    // starts at 2.
    EXPECT_EQ(
        locations,
        (std::vector<std::string>{dir / "Trash/files/same", dir / "Trash/files/same.2", dir / "Trash/files/same.3"}));

    // A file in files/ without an info file still keeps its name.
    writeFile(dir / "Trash/files/orphan", "orphan");
    // A name already taken in files/ counts as taken even without its info file, so the newcomer
    // becomes orphan.2 and the stray file is left untouched.
    writeFile(dir / "four/orphan", "ours");
    auto moved = trash.moveToTrash(dir / "four/orphan", error);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->location, dir / "Trash/files/orphan.2");
    EXPECT_EQ(readFile(dir / "Trash/files/orphan"), "orphan");
    EXPECT_FALSE(exists(dir / "Trash/info/orphan.trashinfo"));

    // 255 bytes, with a three-byte letter across the cut.
    std::string longName = std::string(244, 'n') + "\xE2\x82\xAC" + std::string(8, 'z');
    // 244 letters, the three-byte euro sign and 8 letters: 244 + 3 + 8 = 255.
    ASSERT_EQ(longName.size(), 255u);
    for (int round = 0; round < 2; ++round) {
        writeFile(dir / ("long" + std::to_string(round) + "/" + longName), "long");
        auto movedLong = trash.moveToTrash(dir / ("long" + std::to_string(round) + "/" + longName), error);
        ASSERT_TRUE(movedLong) << error.message();
        std::string trashedName = lastComponent(movedLong->location);
        // The trashed name plus ".trashinfo" (10 bytes) must fit in 255, so at most 245 bytes
        // remain. Cutting at 245 would split the euro sign, so round 0 keeps the 244 letters;
        // round 1 collides and needs ".2", giving 243 letters + ".2" = 245.
        EXPECT_LE(trashedName.size() + 10, 255u);
        EXPECT_EQ(trashedName, round == 0 ? std::string(244, 'n') : std::string(243, 'n') + ".2");
        EXPECT_TRUE(exists(dir / ("Trash/info/" + trashedName + ".trashinfo")));
    }
}

TEST(Trash, FailedMoveLeavesNoInfoFileAndMissingItemsFail) {
    TempDir dir;
    // The trash inside the item itself: the move must fail.
    Trash trash(dir / "item/Trash");
    writeFile(dir / "item/file", "x");
    std::error_code error;
    EXPECT_FALSE(trash.moveToTrash(dir / "item", error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(exists(dir / "item/Trash/info/item.trashinfo"));
    EXPECT_EQ(readFile(dir / "item/file"), "x");

    // Each refusal sets its own error: ENOENT for a missing item, notAnItem for the root; the
    // relative path is only required to fail.
    EXPECT_FALSE(trash.moveToTrash(dir / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(trash.moveToTrash("/", error));
    EXPECT_EQ(error, platform::TrashErrc::notAnItem);
    EXPECT_FALSE(trash.moveToTrash("relative/path", error));
}

TEST(Trash, AMoveFromAnOpenFolderTakesOnlyTheExpectedItem) {
    TempDir dir;
    Trash trash(dir / "data/Trash");
    writeFile(dir / "src/a", "checked");
    writeFile(dir / "src/b", "other");
    ASSERT_EQ(::symlink((dir / "src/a").c_str(), (dir / "src/link").c_str()), 0);
    const auto checked = platform::identityOf(dir / "src/a");
    ASSERT_TRUE(checked);
    // An O_PATH descriptor of the source folder; moveToTrashAt works on names inside it rather
    // than on the path.
    const int folder = ::open((dir / "src").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // Closes the descriptor when the test ends, even if an ASSERT returns early.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{folder};

    // Another item at the name, a link to the item, names that are no entry.
    struct Refusal {
        const char* name;
        std::string origin;
        std::error_code error;
    };
    // b exists but is not the checked item, and link is a symlink to it, not the item itself: both
    // give notRealFolder. "..", an origin whose last name is not the entry name, and a relative
    // origin all give notAnItem.
    const std::vector<Refusal> refusals = {
        {"b", dir / "src/b", platform::TrashErrc::notRealFolder},
        {"link", dir / "src/link", platform::TrashErrc::notRealFolder},
        {"..", dir / "..", platform::TrashErrc::notAnItem},
        {"a", dir / "src/other", platform::TrashErrc::notAnItem},
        {"a", "src/a", platform::TrashErrc::notAnItem},
    };
    for (const auto& refusal : refusals) {
        std::error_code error;
        EXPECT_FALSE(trash.moveToTrashAt(folder, refusal.name, refusal.origin, *checked, error)) << refusal.name;
        EXPECT_EQ(error, refusal.error) << refusal.name;
    }
    EXPECT_EQ(readFile(dir / "src/b"), "other");
    EXPECT_TRUE(exists(dir / "src/link"));
    EXPECT_FALSE(exists(dir / "data/Trash/info/b.trashinfo"));
    EXPECT_FALSE(exists(dir / "data/Trash/info/link.trashinfo"));

    // The folder's name now leads elsewhere, to another "a": the item that
    // moves is the one in the open folder.
    ASSERT_EQ(::rename((dir / "src").c_str(), (dir / "moved").c_str()), 0);
    writeFile(dir / "src/a", "newcomer");
    std::error_code error;
    const auto moved = trash.moveToTrashAt(folder, "a", dir / "src/a", *checked, error);
    ASSERT_TRUE(moved) << error.message();
    EXPECT_EQ(readFile(moved->location), "checked");
    EXPECT_TRUE(moved->identity.sameItem(*checked));
    EXPECT_EQ(Trash::originOf(moved->location), dir / "src/a");
    EXPECT_EQ(readFile(dir / "src/a"), "newcomer");
    EXPECT_FALSE(exists(dir / "moved/a"));
}

TEST(Trash, StillHoldsOnlyTheVeryItemWithItsInfoFile) {
    TempDir dir;
    Trash trash(dir / "Trash");
    writeFile(dir / "a/doc", "first");
    std::error_code error;
    auto first = trash.moveToTrash(dir / "a/doc", error);
    ASSERT_TRUE(first);
    // stillHolds checks the entry at a trash location against the identity and against the origin
    // named in its info file.
    EXPECT_TRUE(Trash::stillHolds(first->location, first->identity, first->origin));

    // The Trash is emptied and a different item arrives under the same name and path.
    ::unlink(first->location.c_str());
    ::unlink(first->infoFile.c_str());
    writeFile(dir / "a/doc", "second");
    auto second = trash.moveToTrash(dir / "a/doc", error);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->location, first->location);
    // Same location, but the entry now has another identity, so the first item is no longer held.
    EXPECT_FALSE(Trash::stillHolds(first->location, first->identity, first->origin));

    // Same inode but an info file naming another origin: not ours either.
    EXPECT_FALSE(Trash::stillHolds(second->location, second->identity, dir / "elsewhere"));

    // forget removes only an info file that still names the origin.
    Trash::forget(second->location, dir / "elsewhere");
    EXPECT_TRUE(exists(second->infoFile));
    Trash::forget(second->location, second->origin);
    EXPECT_FALSE(exists(second->infoFile));
}

TEST(Trash, HomeTrashFollowsXdgDataHomeWithFallbacks) {
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copies are kept because getenv's pointers may change once the variables are set again; the
    // values are restored after the loop, which uses only EXPECT so the restore always runs.
    std::string keptData = savedData ? savedData : "", keptHome = savedHome ? savedHome : "";
    ::setenv("HOME", "/home/someone", 1);
    struct Case {
        const char* dataHome;
        const char* expected;
    } cases[] = {
        {"/x/data", "/x/data/Trash"},
        {"", "/home/someone/.local/share/Trash"},
        {"relative/data", "/home/someone/.local/share/Trash"},
        {nullptr, "/home/someone/.local/share/Trash"},
    };
    for (const auto& c : cases) {
        if (c.dataHome)
            ::setenv("XDG_DATA_HOME", c.dataHome, 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(Trash::homeTrashOfCurrentUser(), c.expected) << (c.dataHome ? c.dataHome : "(unset)");
    }
    if (savedData)
        ::setenv("XDG_DATA_HOME", keptData.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    if (savedHome)
        ::setenv("HOME", keptHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(Trash, OtherVolumeUsesItsOwnTopFolderTrashAndRelativePaths) {
    // /dev/shm is a volume of its own on most systems; skip where it is not.
    struct stat shm {
    }, tmp{};
    TempDir dir;
    // The test needs /dev/shm on a device other than the temporary folder and writable by this
    // user.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable volume";
    // On another volume the trash is .Trash-<uid> in that volume's top folder, not the home trash
    // given to the constructor.
    std::string topTrash = "/dev/shm/.Trash-" + std::to_string(::geteuid());
    // Noted so cleanup removes the top trash only if this test created it.
    bool hadTopTrash = exists(topTrash);
    std::string folder = "/dev/shm/brightnook-trash-test-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFile(folder + "/item", "elsewhere");

    Trash trash(dir / "Trash");
    std::error_code error;
    auto moved = trash.moveToTrash(folder + "/item", error);
    ASSERT_TRUE(moved) << error.message();
    EXPECT_EQ(moved->location.rfind(topTrash + "/files/item", 0), 0u) << moved->location;
    // On such a volume the info file's Path is relative to the volume's top: the folder name
    // without "/dev/shm/".
    EXPECT_NE(readFile(moved->infoFile).find("\nPath=" + folder.substr(std::string("/dev/shm/").size()) + "/item\n"),
              std::string::npos);
    EXPECT_EQ(Trash::originOf(moved->location), folder + "/item");
    struct stat st {};
    ASSERT_EQ(::lstat(topTrash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::unlink(moved->location.c_str());
    ::unlink(moved->infoFile.c_str());
    ::rmdir(folder.c_str());
    if (!hadTopTrash) {
        ::rmdir((topTrash + "/files").c_str());
        ::rmdir((topTrash + "/info").c_str());
        ::rmdir(topTrash.c_str());
    }
}

TEST(Trash, HomeTrashMayLieBehindALinkButItsFoldersMayNot) {
    TempDir dir;
    makeFolders(dir / "elsewhere");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "data").c_str()), 0);
    writeFile(dir / "a/doc", "doc");
    std::error_code error;
    // The home trash path may pass through a symlinked parent; the file lands in the link's
    // target.
    auto moved = Trash(dir / "data/share/Trash").moveToTrash(dir / "a/doc", error);
    ASSERT_TRUE(moved) << error.message();
    EXPECT_EQ(readFile(dir / "elsewhere/share/Trash/files/doc"), "doc");

    // files/ replaced by a link: the home volume has no usable trash, and nothing moves.
    makeFolders(dir / "other/Trash/info");
    makeFolders(dir / "decoy");
    ASSERT_EQ(::symlink((dir / "decoy").c_str(), (dir / "other/Trash/files").c_str()), 0);
    writeFile(dir / "a/next", "next");
    EXPECT_FALSE(Trash(dir / "other/Trash").moveToTrash(dir / "a/next", error));
    EXPECT_EQ(error, platform::TrashErrc::noTrash);
    EXPECT_EQ(readFile(dir / "a/next"), "next");
    // An empty decoy shows that nothing was written through the files/ link before the move was
    // refused.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "decoy"));
}

// Both ends of a move are opened name by name, every name a real folder; a
// path that is refused makes nothing on its way.
TEST(Trash, RealFolderIsReachedOnlyThroughRealFolders) {
    TempDir dir;
    makeFolders(dir / "a/b");
    writeFile(dir / "a/file", "x");
    ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "toA").c_str()), 0);
    ASSERT_EQ(::symlink("b", (dir / "a/toB").c_str()), 0);
    // Only the folders checked through descriptors count: symlinks, ".." and relative or empty
    // paths give notRealFolder, while "./", doubled and trailing slashes are accepted.
    const std::error_code notReal = platform::TrashErrc::notRealFolder;
    const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);

    struct Case {
        std::string path;
        bool makeMissing;
        std::error_code error;
        std::string same; // the folder opened, when it opens
    } const cases[] = {
        {dir / "a/b", false, {}, dir / "a/b"},
        {dir.path() + "/./a//b/", false, {}, dir / "a/b"},
        {"/", false, {}, "/"},
        {dir / "toA/b", false, notReal, ""},
        {dir / "a/toB", true, notReal, ""},
        {dir / "a/file/x", true, notReal, ""},
        {dir / "a/b/../b", false, notReal, ""},
        {dir / "refused/../a", true, notReal, ""},
        {"a/b", false, notReal, ""},
        {"", false, notReal, ""},
        {dir / "made/x", false, missing, ""},
        {dir / "made/x/y", true, {}, dir / "made/x/y"},
    };
    for (const Case& c : cases) {
        std::error_code error;
        const int fd = platform::openRealFolder(c.path, c.makeMissing, error);
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_EQ(fd >= 0, !c.same.empty()) << c.path;
        if (fd < 0) continue;
        struct stat opened {
        }, expected{};
        EXPECT_EQ(::fstat(fd, &opened), 0);
        EXPECT_EQ(::stat(c.same.c_str(), &expected), 0);
        EXPECT_EQ(opened.st_ino, expected.st_ino) << c.path;
        ::close(fd);
    }
    // The ".." case asked for missing folders, yet none may appear: the whole path is refused
    // before anything is made.
    EXPECT_FALSE(exists(dir / "refused"));
}

TEST(Trash, SharedTrashOfAnotherOwnerIsPassedOverAndAFullVolumeSaysSo) {
    TempDir dir;
    std::string output;
    int status = test::runInPrivateMounts(
        [&]() -> int {
            const std::string volume = dir / "volume";
            makeFolders(volume);
            if (!test::mountTmpfs(volume)) return 100;
            const std::string uid = std::to_string(::geteuid());
            writeFile(volume + "/a", "a");
            writeFile(volume + "/b", "b");
            // A sticky shared folder that a stranger owns could swap our folder in it.
            makeFolders(volume + "/.Trash");
            ::chmod((volume + "/.Trash").c_str(), 01777);
            if (::chown((volume + "/.Trash").c_str(), 12345, 12345) != 0) return 101;
            Trash trash(dir / "home/Trash");
            std::error_code error;
            auto moved = trash.moveToTrash(volume + "/a", error);
            if (!moved || moved->location != volume + "/.Trash-" + uid + "/files/a") return 1;
            if (exists(volume + "/.Trash/" + uid)) return 2;
            // Owned by the volume's owner, it is the shared trash it should be.
            if (::chown((volume + "/.Trash").c_str(), 0, 0) != 0) return 102;
            moved = trash.moveToTrash(volume + "/b", error);
            if (!moved || moved->location != volume + "/.Trash/" + uid + "/files/b") return 3;

            // A volume with no room for a trash folder says so in the system's words.
            const std::string full = dir / "full";
            if (!mountFullVolume(full)) return 103;
            const int failure = failsForLackOfSpace(trash, full + "/f0");
            // Offsets 1–3 to 4–6 so they differ from the codes above.
            return failure ? 3 + failure : 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}

TEST(Trash, AVolumeWhoseTopOthersMayChangeKeepsNoTrashAndAFullHomeSaysSo) {
    TempDir dir;
    std::string output;
    int status = test::runInPrivateMounts(
        [&]() -> int {
            const std::string volume = dir / "volume";
            makeFolders(volume);
            if (!test::mountTmpfs(volume)) return 100;
            Trash trash(dir / "home/Trash");
            const std::string exposed = "Others may replace the Trash folder of its volume.";
            // The top folder's mode and owner, and whether its trash may be used.
            struct Case {
                mode_t mode;
                uid_t owner;
                bool usable;
            };
            // A top folder others may write to without the sticky bit, or owned by someone other
            // than root or this user, keeps no usable trash; sticky 01777 owned by root does.
            const Case cases[] = {{0755, 0, true},       {01777, 0, true},         {0777, 0, false},
                                  {0775, 0, false},      {0757, 0, false},         {0755, 12345, false},
                                  {01777, 12345, false}, {0700, ::geteuid(), true}};
            int index = 0;
            for (const auto& [mode, owner, usable] : cases) {
                const std::string item = volume + "/item" + std::to_string(index++);
                writeFile(item, "item");
                if (::chown(volume.c_str(), owner, 0) != 0 || ::chmod(volume.c_str(), mode) != 0) return 101;
                std::error_code error;
                auto moved = trash.moveToTrash(item, error);
                // Fails if usability disagrees, if a refusal lacks the exact message, or if the
                // item stayed after a usable move or vanished after a refusal.
                if (static_cast<bool>(moved) != usable || (!usable && error.message() != exposed) ||
                    exists(item) == usable) {
                    std::printf("mode %o owner %u: %s\n", mode, owner, error.message().c_str());
                    return 1;
                }
            }

            // The home volume is full and has no home trash yet: the system's words, not "no Trash".
            const std::string home = dir / "fullhome";
            if (!mountFullVolume(home)) return 102;
            // With no home trash yet and no room to create one, the error must be ENOSPC rather
            // than noTrash; failure codes become 2–4.
            const int failure = failsForLackOfSpace(Trash(home + "/Trash"), home + "/f0");
            return failure ? 1 + failure : 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}
