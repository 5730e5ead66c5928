// Checking, unpacking and identifying a downloaded release, and the swap that
// installs it.
#include "core/update/InstallSwap.h"
#include "core/update/ReleaseStaging.h"
#include "core/update/UpdateSignature.h"

#include "ZipFixture.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {
namespace {

using test::ZipEntry;
using Kind = ZipEntry::Kind;

using test::exists;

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
        const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
        const StagingOutcome outcome = stageRelease(fd, manifest, update);
        ::close(fd);
        return outcome;
    }
};

TEST_F(Staging, UnpacksAndIdentifiesARelease) {
    auto entries = test::appEntries(std::string(UpdateSignature::bundleID), 42);
    entries.push_back({"Brightnook.app/lib/", Kind::folder, {}, 0755});
    entries.push_back({"Brightnook.app/lib/libx.so.1", Kind::file, "elf", 04755});
    entries.push_back({"Brightnook.app/lib/libx.so", Kind::link, "libx.so.1"});
    entries.push_back({"Brightnook.app/lib/up", Kind::link, "../Info.plist"});
    test::writeZip(zip, entries);
    const StagingOutcome outcome = stage(manifestFor(42));
    ASSERT_FALSE(outcome.error) << static_cast<int>(outcome.error->failure);
    EXPECT_EQ(outcome.app, update + "/42/Brightnook.app");
    struct stat status {};
    ASSERT_EQ(::stat((outcome.app + "/brightnook").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((outcome.app + "/lib/libx.so.1").c_str(), &status), 0);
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
    for (char& c : upper.sha256) c = static_cast<char>(std::toupper(c));
    UpdateManifest otherDigest = good;
    otherDigest.sha256 = UpdateSignature::sha256("other");
    for (const UpdateManifest& manifest : {longer, upper, otherDigest}) {
        EXPECT_EQ(stage(manifest).error, (StagingError{StagingFailure::mismatch, {}}));
        EXPECT_FALSE(exists(update)) << "nothing is written before the archive matches";
    }
}

TEST_F(Staging, RefusesAnAppOfAnotherIdentityOrBuild) {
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
    EXPECT_EQ(stage(manifestFor(42)).error, (StagingError{StagingFailure::identity, {}}));
}

TEST_F(Staging, RefusesUnsafeEntriesAndWritesNothingOutside) {
    const std::string outside = dir / "outside";
    test::makeFolders(outside);
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
    };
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
        EXPECT_FALSE(exists(outside + "/evil")) << c.name;
        EXPECT_FALSE(exists(dir / "evil")) << c.name;
    }
}

TEST_F(Staging, RefusesTruncatedAndNonZipArchives) {
    test::writeZip(zip, test::appEntries(std::string(UpdateSignature::bundleID), 42, std::string(100000, 'x')));
    const std::string whole = test::readFile(zip);
    for (const std::string& bytes : {whole.substr(0, whole.size() / 2), std::string("<html>not found</html>")}) {
        test::writeFile(zip, bytes);
        const StagingOutcome outcome = stage(manifestFor(42));
        ASSERT_TRUE(outcome.error);
        EXPECT_NE(outcome.error->failure, StagingFailure::mismatch);
        EXPECT_TRUE(outcome.app.empty());
    }
}

TEST_F(Staging, AFullDiskFailsTheUnpacking) {
    test::writeZip(zip, test::appEntries(std::string(UpdateSignature::bundleID), 42, std::string(3 << 20, 'x')));
    const UpdateManifest manifest = manifestFor(42);
    test::makeFolders(update);
    const int status = test::runInPrivateMounts([&] {
        if (!test::mountTmpfs(update, 1 << 20)) return 10;
        const StagingOutcome outcome = stage(manifest);
        if (!outcome.error) return 11;
        return outcome.error->failure == StagingFailure::extract ? 0 : 12;
    });
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0);
}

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
    ASSERT_FALSE(installRelease(installed, staged));
    EXPECT_TRUE(containsRelease(installed, 2));
    EXPECT_FALSE(exists(staged)) << "the old bundle is gone";
    EXPECT_EQ(test::readFile(prefix + "/keep"), "keep") << "deleting the old bundle follows no link";
}

TEST_F(Install, LeavesTheInstallAsItWasOnFailure) {
    EXPECT_TRUE(installRelease(installed, dir / "missing"));
    EXPECT_TRUE(containsRelease(installed, 1));
}

TEST_F(Install, CopiesBesideTheInstallAcrossFileSystems) {
    ::symlink("Info.plist", (staged + "/info-link").c_str());
    const int status = test::runInPrivateMounts([&] {
        // The staging folder moves onto a file system of its own.
        const std::string copy = dir / "Update-copy";
        if (copyTree(dir / "Update", copy)) return 10;
        if (!test::mountTmpfs(dir / "Update")) return 11;
        if (copyTree(copy + "/2", dir / "Update/2")) return 12;
        if (const auto error = installRelease(installed, staged)) return 13;
        if (!containsRelease(installed, 2)) return 14;
        if (test::readFile(installed + "/info-link") != test::readFile(installed + "/Info.plist")) return 15;
        struct stat status {};
        if (::stat((installed + "/brightnook").c_str(), &status) != 0 || (status.st_mode & 0111) == 0) return 16;
        // Nothing is left beside the install.
        int entries = 0;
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
