// Checking, unpacking and identifying a downloaded release, and the swap that
// installs it.
#include "core/update/InstallSwap.h"
#include "core/update/ReleaseStaging.h"
#include "core/update/UpdateSignature.h"

#include "ZipFixture.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include <elf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {
namespace {

using test::ZipEntry;
using Kind = ZipEntry::Kind;

using test::exists;

// Each test writes an archive to zip and stages it into the Update folder inside its own temporary
// directory.
class Staging : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string update = dir / "Update";
    std::string zip = dir / "download.zip";

    // The manifest that matches the archive as it is on disk.
    UpdateManifest manifestFor(std::int64_t build) {
        std::error_code error;
        UpdateManifest manifest;
        manifest.version = "2.0";
        manifest.build = build;
        manifest.size = static_cast<std::int64_t>(test::readFile(zip).size());
        manifest.sha256 = *UpdateSignature::sha256OfFile(zip, error);
        return manifest;
    }

    StagingOutcome stage(const UpdateManifest& manifest) {
        // stageRelease reads from a descriptor, so the test opens the archive read-only and closes
        // it after staging.
        const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
        const StagingOutcome outcome = stageRelease(fd, manifest, update);
        ::close(fd);
        return outcome;
    }
};

TEST_F(Staging, UnpacksAndIdentifiesARelease) {
    auto entries = test::appEntries(std::string(UpdateSignature::bundleID), 42);
    entries.push_back({"Brightnook.app/lib/", Kind::folder, {}, 0755});
    // A set-user-ID library plus a relative link to it and a link to the parent folder; links that
    // stay inside the app are kept.
    entries.push_back({"Brightnook.app/lib/libx.so.1", Kind::file, "elf", 04755});
    entries.push_back({"Brightnook.app/lib/libx.so", Kind::link, "libx.so.1"});
    entries.push_back({"Brightnook.app/lib/up", Kind::link, "../Info.plist"});
    test::writeZip(zip, entries);
    const StagingOutcome outcome = stage(manifestFor(42));
    // The streamed failure code is evaluated only when the assertion fails, which is the only case
    // where error holds a value.
    ASSERT_FALSE(outcome.error) << static_cast<int>(outcome.error->failure);
    EXPECT_EQ(outcome.app, update + "/42/Brightnook.app");
    struct stat status {};
    ASSERT_EQ(::stat((outcome.app + "/brightnook").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((outcome.app + "/lib/libx.so.1").c_str(), &status), 0);
    // The mode bits above 0777 are dropped during unpacking, so 04755 comes out as 0755.
    EXPECT_EQ(status.st_mode & 07777, 0755u) << "set-user-ID is never restored";
    EXPECT_EQ(test::readFile(outcome.app + "/lib/libx.so"), "elf");

    // Staging again starts from a freshly emptied release folder.
    test::writeFile(update + "/42/stale", "x");
    ASSERT_FALSE(stage(manifestFor(42)).error);
    EXPECT_FALSE(exists(update + "/42/stale"));
}

TEST_F(Staging, RefusesArchivesThatDoNotMatchTheSignedOne) {
    test::writeZip(zip, test::appEntries(std::string(UpdateSignature::bundleID), 42));
    const UpdateManifest good = manifestFor(42);
    UpdateManifest longer = good;
    longer.size += 1;
    UpdateManifest upper = good;
    // Staging refuses an uppercase digest, although signature verification lowercases it.
    for (char& c : upper.sha256) c = static_cast<char>(std::toupper(c));
    UpdateManifest otherDigest = good;
    otherDigest.sha256 = UpdateSignature::sha256("other");
    for (const UpdateManifest& manifest : {longer, upper, otherDigest}) {
        // Size and digest are checked before anything is unpacked; a mismatch creates no Update
        // folder at all.
        EXPECT_EQ(stage(manifest).error, (StagingError{StagingFailure::mismatch, {}}));
        EXPECT_FALSE(exists(update)) << "nothing is written before the archive matches";
    }
}

TEST_F(Staging, RefusesAnAppOfAnotherIdentityOrBuild) {
    // Either the bundle ID or the build in Info.plist disagreeing with the manifest's build 42
    // gives an identity failure.
    for (const auto& [identifier, build] :
         {std::pair<std::string, int>{"com.other.app", 42}, {std::string(UpdateSignature::bundleID), 41}}) {
        test::writeZip(zip, test::appEntries(identifier, build));
        EXPECT_EQ(stage(manifestFor(42)).error, (StagingError{StagingFailure::identity, {}})) << identifier << build;
    }
    // The app folder must be a real folder, not a link to one.
    test::writeZip(zip,
                   {{"Real.app/", Kind::folder, {}, 0755},
                    {"Real.app/Info.plist", Kind::file, test::infoPlist(std::string(UpdateSignature::bundleID), 42)},
                    {"Brightnook.app", Kind::link, "Real.app"}});
    // Brightnook.app here is a link to a real, correct app, yet it is refused as an identity
    // failure.
    EXPECT_EQ(stage(manifestFor(42)).error, (StagingError{StagingFailure::identity, {}}));
}

TEST_F(Staging, RefusesUnsafeEntriesAndWritesNothingOutside) {
    const std::string outside = dir / "outside";
    test::makeFolders(outside);
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
    };
    // Each case tries to place a file outside the release folder, directly, through an absolute
    // name or link, or through a link, or a chain of links, that resolves to a parent.
    const std::vector<Case> cases = {
        {"dot-dot path", {{"../outside/evil", Kind::file, "x"}}},
        {"dot-dot inside", {{"Brightnook.app/../../outside/evil", Kind::file, "x"}}},
        {"absolute path", {{outside + "/evil", Kind::file, "x"}}},
        {"absolute link", {{"Brightnook.app/l", Kind::link, outside}}},
        {"link climbing out", {{"Brightnook.app/l", Kind::link, "../../outside"}}},
        {"link climbing through a name", {{"Brightnook.app/l", Kind::link, "x/../../.."}}},
        {"link then write through it",
         {{"l", Kind::link, "."}, {"m", Kind::link, "l/.."}, {"m/outside/evil", Kind::file, "x"}}},
        {"write through a link",
         {{"Brightnook.app/", Kind::folder, {}},
          {"Brightnook.app/l", Kind::link, "."},
          {"Brightnook.app/l/evil", Kind::file, "x"}}},
    };
    for (const Case& c : cases) {
        test::writeZip(zip, c.entries);
        const StagingOutcome outcome = stage(manifestFor(42));
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_EQ(outcome.error->failure, StagingFailure::extract) << c.name;
        // Both places an escape could reach are checked, the outside folder and the temporary
        // directory itself.
        EXPECT_FALSE(exists(outside + "/evil")) << c.name;
        EXPECT_FALSE(exists(dir / "evil")) << c.name;
    }
}

TEST_F(Staging, RefusesTruncatedAndNonZipArchives) {
    // The 100000-character payload gives the archive enough bytes for cutting it in half to leave
    // it incomplete.
    test::writeZip(zip, test::appEntries(std::string(UpdateSignature::bundleID), 42, std::string(100000, 'x')));
    const std::string whole = test::readFile(zip);
    for (const std::string& bytes : {whole.substr(0, whole.size() / 2), std::string("<html>not found</html>")}) {
        test::writeFile(zip, bytes);
        // The manifest is rebuilt from the damaged bytes, so size and digest match and the failure
        // has to come from reading the archive itself.
        const StagingOutcome outcome = stage(manifestFor(42));
        ASSERT_TRUE(outcome.error);
        EXPECT_NE(outcome.error->failure, StagingFailure::mismatch);
        EXPECT_TRUE(outcome.app.empty());
    }
}

TEST_F(Staging, UnpackingStopsAtTheBoundAndWhenCancelled) {
    auto entries = test::appEntries(std::string(UpdateSignature::bundleID), 42);
    // The zeros compress well, so the archive is small while its unpacked size is one byte over
    // minimumUnpackedBound.
    entries.push_back({"Brightnook.app/zeros", Kind::file, std::string(minimumUnpackedBound + 1, '\0')});
    test::writeZip(zip, entries);
    const UpdateManifest manifest = manifestFor(42);
    // When size times unpackedSizeFactor falls below the minimum bound, the minimum governs, and
    // this entry goes one byte past it.
    ASSERT_LT(manifest.size * unpackedSizeFactor, minimumUnpackedBound) << "the fixture must pass the bound";
    EXPECT_EQ(stage(manifest).error, (StagingError{StagingFailure::space, {}}));
    EXPECT_FALSE(exists(update + "/42")) << "the partial release goes at once";

    // Countless empty entries are bounded too.
    std::vector<ZipEntry> many;
    // Each entry is charged unpackedEntryCost; the loop gives bound / cost + 1 empty entries,
    // which is one more than fits.
    for (std::int64_t index = 0; index <= minimumUnpackedBound / unpackedEntryCost; ++index)
        many.push_back({"f" + std::to_string(index), Kind::file, {}});
    test::writeZip(zip, many);
    EXPECT_EQ(stage(manifestFor(42)).error, (StagingError{StagingFailure::space, {}}));

    test::writeZip(zip, test::appEntries(std::string(UpdateSignature::bundleID), 42));
    // A flag already set before staging begins stops the unpacking at its first check and removes
    // the release folder.
    std::atomic<bool> cancel{true};
    const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    const StagingOutcome outcome = stageRelease(fd, manifestFor(42), update, &cancel);
    ::close(fd);
    EXPECT_EQ(outcome.error, (StagingError{StagingFailure::cancelled, {}}));
    EXPECT_FALSE(exists(update + "/42"));
}

TEST_F(Staging, AnAppWhoseProgramCannotRunIsDamaged) {
    std::string foreign = test::standInProgram();
    // Offset 18 is the low byte of the ELF machine field; replacing it with the other architecture
    // gives a valid ELF for a machine that is not this one.
    foreign[18] = static_cast<char>(foreign[18] == 62 ? 183 : 62); // x86-64 or AArch64
    std::string library = test::standInProgram();
    // Offset 16 is the ELF type field; a relocatable object file is not a runnable program.
    library[16] = ET_REL;
    const std::string program = dir / "program";
    struct Case {
        const char* name;
        std::string bytes; // empty: none
        mode_t mode;
        bool runs;
    } cases[] = {
        {"this machine's program", test::standInProgram(), 0755, true},
        {"a shell script", "#!/bin/sh\nexit 0\n", 0755, false},
        {"not executable", test::standInProgram(), 0644, false},
        {"another machine's", foreign, 0755, false},
        {"an object file", library, 0755, false},
        {"a few bytes of ELF", test::standInProgram().substr(0, 20), 0755, false},
        {"missing", {}, 0755, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(program.c_str());
        if (!c.bytes.empty()) {
            test::writeFile(program, c.bytes);
            ::chmod(program.c_str(), c.mode);
        }
        EXPECT_EQ(isRunnableProgram(program), c.runs);

        auto entries = test::appEntries(std::string(UpdateSignature::bundleID), 42);
        // Drops the fixture's last entry, which is the app's program, as the missing case shows;
        // it is added back only when the case has bytes.
        entries.pop_back();
        if (!c.bytes.empty()) entries.push_back({"Brightnook.app/brightnook", Kind::file, c.bytes, int(c.mode)});
        test::writeZip(zip, entries);
        const StagingOutcome outcome = stage(manifestFor(42));
        if (c.runs) {
            EXPECT_FALSE(outcome.error);
        } else {
            // Any program that cannot run makes the release damaged, and the release folder is
            // removed.
            EXPECT_EQ(outcome.error, (StagingError{StagingFailure::damaged, {}}));
            EXPECT_FALSE(exists(update + "/42"));
        }
    }
    // A link to a program is not the program.
    test::writeFile(program, test::standInProgram());
    ::chmod(program.c_str(), 0755);
    ::symlink(program.c_str(), (dir / "link").c_str());
    // A symbolic link to a runnable program is refused, so the check does not follow links.
    EXPECT_FALSE(isRunnableProgram(dir / "link"));
}

TEST_F(Staging, AFullDiskFailsTheUnpacking) {
    // Three mebibytes of one repeated character make a small archive that does not fit a
    // one-mebibyte tmpfs once unpacked.
    test::writeZip(zip, test::appEntries(std::string(UpdateSignature::bundleID), 42, std::string(3 << 20, 'x')));
    const UpdateManifest manifest = manifestFor(42);
    test::makeFolders(update);
    // The body runs in private mounts, and each non-zero code names the check that failed.
    const int status = test::runInPrivateMounts([&] {
        if (!test::mountTmpfs(update, 1 << 20)) return 10;
        const StagingOutcome outcome = stage(manifest);
        if (!outcome.error) return 11;
        if (outcome.error->failure != StagingFailure::space) return 12;
        return exists(update + "/42") ? 13 : 0;
    });
    // Skips when private mounts are not available.
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0);
}

// An installed app of build 1 under prefix, and a staged build 2 whose program is a shell script.
class Install : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string prefix = dir / "prefix";
    std::string installed = test::makeInstall(prefix, std::string(UpdateSignature::bundleID), 1);
    std::string staged =
        test::makeInstall(dir / "Update/2", std::string(UpdateSignature::bundleID), 2, "#!/bin/sh\necho new\n");
};

TEST_F(Install, SwapsInPlaceAndDeletesTheOldBundle) {
    ::symlink((prefix + "/keep").c_str(), (installed + "/link-out").c_str());
    test::writeFile(prefix + "/keep", "keep");
    // installRelease returns an error code that is empty on success; the old bundle ends up at the
    // staged path and is then deleted.
    ASSERT_FALSE(installRelease(installed, staged));
    EXPECT_TRUE(containsRelease(installed, 2));
    EXPECT_FALSE(exists(staged)) << "the old bundle is gone";
    EXPECT_EQ(test::readFile(prefix + "/keep"), "keep") << "deleting the old bundle follows no link";
}

TEST_F(Install, LeavesTheInstallAsItWasOnFailure) {
    // A missing staged app gives an error and leaves build 1 in place.
    EXPECT_TRUE(installRelease(installed, dir / "missing"));
    EXPECT_TRUE(containsRelease(installed, 1));
}

// A file system that cannot exchange two names (EINVAL, as FUSE answers)
// gets two renames, and the old app goes back when the second fails.
TEST_F(Install, RenamesWhereTheFileSystemCannotExchange) {
    // Stands in for the name exchange and always answers EINVAL, which forces the path with two
    // renames.
    const auto cannot = [](const std::string&, const std::string&) {
        return std::make_error_code(std::errc::invalid_argument);
    };
    ASSERT_FALSE(installRelease(installed, staged, cannot));
    EXPECT_TRUE(containsRelease(installed, 2));
    EXPECT_FALSE(exists(staged));
    // Only the app remains in prefix; no work folder is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(prefix), {}), 1) << "nothing is left beside";

    const std::string next =
        test::makeInstall(dir / "Update/3", std::string(UpdateSignature::bundleID), 3, "#!/bin/sh\n");
    // Deletes the staged app from inside the exchange step, so the second rename finds nothing to
    // move.
    const auto cannotAndTheStagedAppGoes = [&](const std::string&, const std::string&) {
        std::filesystem::remove_all(next);
        return std::make_error_code(std::errc::invalid_argument);
    };
    // The error from the failed rename is returned after the old app has been moved back.
    EXPECT_EQ(installRelease(installed, next, cannotAndTheStagedAppGoes), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(containsRelease(installed, 2)) << "the old app is back";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(prefix), {}), 1);
}

TEST_F(Install, LeftoversOfAKilledInstallGoAndAnAppCaughtBetweenRenamesReturns) {
    // Killed between the two renames: the old app waits in the work folder.
    const std::string work = prefix + "/.Brightnook-update-Ab12Cd";
    test::makeFolders(work);
    // Simulates a kill between the renames: the app is in the work folder under the name previous,
    // and the install path is empty.
    ASSERT_EQ(::rename(installed.c_str(), (work + "/previous").c_str()), 0);
    // This name has five characters after the prefix where a work folder has six, so it is not
    // treated as one and stays.
    const std::string unlike = prefix + "/.Brightnook-update-short";
    test::writeFile(unlike + "/x", "not a work folder's name");

    // The return value counts the work folders removed; the app waiting in previous moves back to
    // the install path.
    EXPECT_EQ(removeInstallLeftovers(installed), 1);
    EXPECT_TRUE(containsRelease(installed, 1));
    EXPECT_FALSE(exists(work));
    EXPECT_TRUE(exists(unlike + "/x"));

    // With the app in place, a work folder simply goes.
    test::writeFile(work + "/Brightnook.app/half", "copy");
    // When the app is already in place, the work folder's contents are deleted and not moved back.
    EXPECT_EQ(removeInstallLeftovers(installed), 1);
    EXPECT_FALSE(exists(work));
    EXPECT_TRUE(containsRelease(installed, 1));
}

// A work folder of another user stays, whatever it holds.
TEST_F(Install, AWorkFolderOfAnotherUserStays) {
    // Only root can give the folder to another user with chown.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    const std::string foreign = prefix + "/.Brightnook-update-Zz99Zz";
    test::writeFile(foreign + "/previous/Info.plist", "another user's");
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    // The install path is emptied so that restoring the app from previous would be possible.
    std::filesystem::remove_all(installed);
    // A work folder owned by another user is neither counted, removed nor restored.
    EXPECT_EQ(removeInstallLeftovers(installed), 0);
    EXPECT_TRUE(exists(foreign + "/previous/Info.plist"));
    EXPECT_FALSE(exists(installed)) << "nothing of another user's comes back as the app";
}

TEST_F(Install, CopiesBesideTheInstallAcrossFileSystems) {
    ::symlink("Info.plist", (staged + "/info-link").c_str());
    // Moving the Update folder onto its own tmpfs puts the staged app on a different file system
    // from prefix, so a plain rename cannot move it.
    const int status = test::runInPrivateMounts([&] {
        // The staging folder moves onto a file system of its own.
        const std::string copy = dir / "Update-copy";
        if (copyTree(dir / "Update", copy)) return 10;
        if (!test::mountTmpfs(dir / "Update")) return 11;
        if (copyTree(copy + "/2", dir / "Update/2")) return 12;
        if (const auto error = installRelease(installed, staged)) return 13;
        if (!containsRelease(installed, 2)) return 14;
        // The relative link must arrive as a link that still resolves inside the app.
        if (test::readFile(installed + "/info-link") != test::readFile(installed + "/Info.plist")) return 15;
        struct stat status {};
        // The program's execute bits must survive the copy.
        if (::stat((installed + "/brightnook").c_str(), &status) != 0 || (status.st_mode & 0111) == 0) return 16;
        // Nothing is left beside the install.
        int entries = 0;
        // Counts the entries in prefix; only the app itself may remain after the copy and swap.
        for (const auto& item : std::filesystem::directory_iterator(prefix)) {
            (void)item;
            ++entries;
        }
        return entries == 1 ? 0 : 17;
    });
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace brightnook
