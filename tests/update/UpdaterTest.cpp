// The updater end to end: a release made by the release tool, served over
// HTTPS from 127.0.0.1, checked, downloaded, staged, installed over a
// temporary install and relaunched; every refusal against the same server;
// the schedule in virtual time.
#include "app/update/UpdateReply.h"
#include "app/update/Updater.h"
#include "core/platform/Process.h"
#include "core/update/Base64.h"
#include "core/update/ReleaseStaging.h"
#include "core/update/UpdateSignature.h"

#include "TestServer.h"
#include "ZipFixture.h"
#include "support/TestSupport.h"
#include "tests/support/Polling.h"

#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brightnook {
namespace {

using Kind = Updater::Phase::Kind;
using test::Route;

// A copy of the identifier the signature code expects, used for the bundle info, the installs and
// the release.
const std::string bundleID(UpdateSignature::bundleID);
const QByteArray latestPath = "/tools/brightnook/latest.json";
// The archive name for build 2; serve() builds the same path from its build number.
const QByteArray archivePath = "/tools/brightnook/Brightnook-2.zip";

using test::exists;

// Runs the release tool; its standard output.
std::string releaseTool(const std::vector<std::string>& arguments) {
    // A failing run is reported but not fatal here; callers get whatever output the tool wrote.
    const auto result = platform::runProcess(BRIGHTNOOK_RELEASE_TOOL, arguments);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    return result.output;
}

// The suite makes the certificates, key pair and published release once; each test gets a fresh
// temp folder, a fresh server and a build 1 install.
class UpdaterFixture : public ::testing::Test {
protected:
    // An openssl failure does not stop the suite setup; it is stored in certificates and turned
    // into a skip by each SetUp.
    static void SetUpTestSuite() {
        folder = new test::TempDir;
        certificates = new test::TestCertificates(test::makeTestCertificates(folder->path()));
        // One key pair and one release, made by the release tool as a maker would.
        publicKey = releaseTool({"keygen", *folder / "private.key"});
        while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();
        // Only the first 44 characters of the key file are taken as base64 and decoded into the
        // private key that serve() and the re-signing cases sign with.
        privateKey = *decodeBase64(test::readFile(*folder / "private.key").substr(0, 44));
        test::makeInstall(*folder / "release", bundleID, 2);
        // The published latest.json and Brightnook-2.zip under out are what SetUp serves, so the
        // default check finds a signed build 2.
        releaseTool({"publish", *folder / "private.key", *folder / "release", *folder / "out", "--notes", "Faster."});
    }
    static void TearDownTestSuite() {
        delete certificates;
        delete folder;
    }

    void SetUp() override {
        // Skipping here covers every test in the suite, including the ones that call SetUp again
        // inside a loop.
        if (!certificates->failure.empty()) GTEST_SKIP() << certificates->failure;
        server = std::make_unique<test::TestServer>(*certificates);
        // The file contents are read again on each SetUp, so a case that changes the routes starts
        // again from the published release.
        manifestText = QByteArray::fromStdString(test::readFile(*folder / "out/latest.json"));
        archive = QByteArray::fromStdString(test::readFile(*folder / "out/Brightnook-2.zip"));
        server->route(latestPath, {Route::Kind::answer, 200, manifestText});
        server->route(archivePath, {Route::Kind::answer, 200, archive});
        // Each SetUp makes a fresh build 1 install under the same dir/prefix; installed is the
        // path the install helper returns.
        installed = test::makeInstall(dir / "prefix", bundleID, 1);
    }

    // With trusted false, the test authority is left out, so TLS verification fails against the
    // server.
    UpdaterSetup setup(bool trusted = true) {
        UpdaterSetup setup;
        // Version "1.0" and build "1" here are what the user agent at 484 and the up-to-date alert
        // quote.
        setup.bundle = platform::MainBundleInfo{installed,
                                                {{"CFBundleIdentifier", bundleID},
                                                 {"CFBundleShortVersionString", "1.0"},
                                                 {"CFBundleVersion", "1"},
                                                 {"BrightnookUpdateKey", publicKey}}};
        setup.executable = installed + "/brightnook";
        setup.supportDirectory = dir / "support";
        setup.server = server->base();
        if (trusted) setup.extraCertificates = {certificates->authority};
        setup.manifestTimeout = timeout;
        setup.archiveTimeout = timeout;
        // A rate of 2^40 bytes per second is large enough that no size-based deadline comes before
        // the plain timeout.
        setup.slowestArchiveBytesPerSecond = std::int64_t(1) << 40; // the deadline is the timeout
        // These hooks read fixture fields when they are called, so a test can change writable or
        // standInPid after calling setup().
        setup.canWrite = [this](const std::string&) { return writable; };
        setup.quit = [this] { ++quits; };
        setup.processID = [this] { return standInPid; };
        return setup;
    }

    std::unique_ptr<Updater> makeUpdater(UpdaterSetup values) {
        auto updater = std::make_unique<Updater>(std::move(values));
        // Alerts are collected as text in alerts instead of being shown, so tests can compare what
        // would be said.
        updater->setPresenterForTesting([this](const QString& text) { alerts.append(text); });
        return updater;
    }

    // Runs one check and waits for its end.
    void runCheck(Updater& updater) {
        updater.check();
        // Waits until the phase has left both checking and downloading. The assertion fails the
        // test if a check hangs, rather than waiting forever.
        ASSERT_TRUE(test::waitUntil([&] {
            const Kind kind = updater.phase().kind;
            return kind != Kind::checking && kind != Kind::downloading;
        })) << "the check did not end";
    }

    // Signs a manifest for `zip` (or the given fields) with the release key
    // and serves both.
    UpdateManifest serve(const QByteArray& zip, std::int64_t build = 2) {
        // The size and SHA-256 come from the given zip itself, and the manifest is signed with the
        // release key, so only the zip's contents can make a case fail.
        UpdateManifest manifest{
            "2.0", build,        zip.size(), UpdateSignature::sha256(std::string_view(zip.constData(), zip.size())),
            "1.0", std::nullopt, {}};
        manifest = *UpdateSignature::sign(manifest, privateKey);
        serveManifest(manifest);
        server->route("/tools/brightnook/Brightnook-" + QByteArray::number(build) + ".zip",
                      {Route::Kind::answer, 200, zip});
        return manifest;
    }
    void serveManifest(const UpdateManifest& manifest) {
        server->route(latestPath, {Route::Kind::answer, 200, QByteArray::fromStdString(encodeManifest(manifest))});
    }
    // Every call overwrites the same hostile.zip and returns its bytes.
    QByteArray zipOf(const std::vector<test::ZipEntry>& entries) {
        const std::string path = dir / "hostile.zip";
        test::writeZip(path, entries);
        return QByteArray::fromStdString(test::readFile(path));
    }

    // Build 1 must still be installed, and no "evil" entry may have reached the folder beside the
    // install or dir itself.
    void expectInstallUntouched() {
        EXPECT_TRUE(containsRelease(installed, 1));
        EXPECT_FALSE(exists(dir / "outside/evil"));
        EXPECT_FALSE(exists(dir / "evil"));
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite; they are shared by every test of
    // the suite.
    static inline test::TempDir* folder = nullptr;
    static inline test::TestCertificates* certificates = nullptr;
    static inline std::string publicKey;
    static inline std::string privateKey;

    test::TempDir dir;
    std::unique_ptr<test::TestServer> server;
    QByteArray manifestText;
    QByteArray archive;
    std::string installed;
    // Generous, so a loaded machine never runs into it; short where a test
    // waits for it.
    std::chrono::milliseconds timeout{30000};
    bool writable = true;
    // Counts calls to the quit hook, standing in for the app quitting.
    int quits = 0;
    // Zero until a test starts a process for the relaunch to wait on.
    qint64 standInPid = 0;
    QStringList alerts;
};

TEST_F(UpdaterFixture, InstallsAReleaseFromTheReleaseToolAndRelaunches) {
    auto updater = makeUpdater(setup());
    EXPECT_EQ(updater->cannotUpdate(), std::nullopt);
    runCheck(*updater);
    ASSERT_EQ(updater->phase().kind, Kind::ready) << updater->phase().message.toStdString();
    EXPECT_EQ(updater->phase().manifest->version, "2.0");
    EXPECT_EQ(updater->phase().manifest->notes, "Faster.");
    EXPECT_EQ(updater->staged(), dir / "support/Update/2/Brightnook.app");
    // One manifest request, then one archive request.
    ASSERT_EQ(server->requests().size(), 2);
    EXPECT_EQ(server->requests()[0].userAgent, "Brightnook/1.0 (Linux; build 1)");
    EXPECT_TRUE(containsRelease(installed, 1)) << "nothing is installed before quit";

    // Restart Now: the install swaps in the release, and the relaunch waits
    // for our process (here a stand-in) to end before starting it.
    QProcess standIn;
    // A sleeping child stands in for the running app; processID returns its pid, and the relaunch
    // waits for it to end.
    standIn.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(standIn.waitForStarted());
    standInPid = standIn.processId();
    updater->installAndRestart();
    EXPECT_EQ(updater->phase().kind, Kind::installing) << updater->phase().message.toStdString();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(containsRelease(installed, 2));
    // The staged bundle is already gone after the swap, before any relaunch.
    EXPECT_FALSE(exists(dir / "support/Update/2/Brightnook.app")) << "the old bundle is deleted";
    EXPECT_FALSE(exists(dir / "prefix/relaunched")) << "nothing starts while our process lives";
    standIn.kill();
    standIn.waitForFinished();
    // The new executable writes its file after creating it: the wait is for
    // the whole line.
    EXPECT_TRUE(test::waitUntil([&] { return test::readFile(dir / "prefix/relaunched") == "relaunched\n"; }))
        << "the new executable was not started: " << test::readFile(dir / "prefix/relaunched");

    // The quit hook after that replaces nothing.
    EXPECT_FALSE(updater->replaceApp());
    // Neither the install nor the later quit hook showed an alert.
    EXPECT_TRUE(alerts.isEmpty());
}

// A launcher that has not reaped us yet leaves our process a zombie: it has
// ended all the same, and the new release starts.
TEST_F(UpdaterFixture, RelaunchesWhileOurEndedProcessWaitsToBeReaped) {
    auto updater = makeUpdater(setup());
    runCheck(*updater);
    ASSERT_EQ(updater->phase().kind, Kind::ready) << updater->phase().message.toStdString();

    // The child exits at once and is not reaped until Reap's destructor runs at the end of the
    // test, even if an assertion returns early.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    struct Reap {
        pid_t pid;
        ~Reap() { ::waitpid(pid, nullptr, 0); }
    } reap{child};
    siginfo_t info{};
    // WNOWAIT confirms the exit without reaping, so the pid stays a zombie while the updater waits
    // on it.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0) << "ended, not reaped";

    standInPid = child;
    updater->installAndRestart();
    ASSERT_EQ(updater->phase().kind, Kind::installing) << updater->phase().message.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return test::readFile(dir / "prefix/relaunched") == "relaunched\n"; }))
        << "the new executable was not started: " << test::readFile(dir / "prefix/relaunched");
}

TEST_F(UpdaterFixture, EachRefusalSaysWhyAndLeavesTheInstallAlone) {
    // A sibling folder of the install that hostile entries try to reach.
    const QByteArray outside = QByteArray::fromStdString(dir / "outside");
    test::makeFolders(dir / "outside");
    const auto app = [](std::int64_t build, const std::string& identifier = bundleID) {
        return test::appEntries(identifier, build);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString sentence; // the whole sentence, or its start when it ends in ": "
        bool downloads;   // whether the archive was asked for
    };
    const QString notSigned =
        QStringLiteral("Version %1 on the server is not signed with the Brightnook key: not installing it");
    const QString mismatch = QStringLiteral("The downloaded update does not match the signed one: discarding it");
    const QString extract = QStringLiteral("Could not extract the update");
    const QString identity = QStringLiteral("The update does not contain Brightnook build 2");
    const QString damaged =
        QStringLiteral("The app in the update is damaged (its program cannot run on this computer)");
    const QString notResponding = QStringLiteral("The update server is not responding");
    // An app whose program is replaced (or left out when empty).
    const auto appWithProgram = [&](const std::string& program) {
        // The program is taken out with pop_back, which relies on it being the last entry of
        // app(2), just as "program not executable" changes entries.back().
        auto entries = app(2);
        entries.pop_back();
        if (!program.empty())
            entries.push_back({"Brightnook.app/brightnook", test::ZipEntry::Kind::file, program, 0755});
        return entries;
    };
    std::string foreign = test::standInProgram();
    foreign[18] = static_cast<char>(foreign[18] == 62 ? 183 : 62); // another machine: x86-64 or AArch64
    // Cases that wait for a timeout or a deadline.
    const std::set<std::string> slow = {"manifest stalls", "manifest trickles", "archive stalls", "archive trickles"};
    // Each case arranges the server after a fresh SetUp, then expects a failed phase, a given
    // sentence, and whether the archive was requested.
    const std::vector<Case> cases = {
        {"tampered manifest",
         [&] {
             // Changing the version without signing again breaks the signature; the expected
             // message names the version the server claims.
             auto m = *decodeManifest(manifestText.toStdString());
             m.version = "2.1";
             serveManifest(m);
         },
         notSigned.arg("2.1"), false},
        {"wrong key",
         [&] {
             auto m =
                 *UpdateSignature::sign(*decodeManifest(manifestText.toStdString()), UpdateSignature::newPrivateKey());
             serveManifest(m);
         },
         notSigned.arg("2.0"), false},
        {"signature of the wrong length",
         [&] {
             auto m = *decodeManifest(manifestText.toStdString());
             // The decoded signature is cut to 63 bytes and encoded again, so it is well-formed
             // base64 but the wrong length.
             m.signature = encodeBase64(decodeBase64(m.signature)->substr(0, 63));
             serveManifest(m);
         },
         notSigned.arg("2.0"), false},
        {"system too old",
         [&] {
             auto m = *decodeManifest(manifestText.toStdString());
             m.minimumSystem = "999.1";
             // This one is signed again, so only the minimum system version can cause the refusal.
             serveManifest(*UpdateSignature::sign(m, privateKey));
         },
         QStringLiteral("Version 2.0 requires the GNU C Library 999.1"), false},
        {"manifest is a web page",
         [&] {
             server->route(latestPath, {Route::Kind::answer, 200, "<html>hi</html>"});
         },
         QStringLiteral("The update server sent an invalid response"), false},
        {"manifest over 64 KiB",
         [&] {
             auto m = *decodeManifest(manifestText.toStdString());
             // 70000 bytes of notes, signed again, make a valid manifest whose only problem is its
             // size.
             m.notes = std::string(70000, 'n');
             serveManifest(*UpdateSignature::sign(m, privateKey));
         },
         QStringLiteral("The update server sent an invalid response"), false},
        {"server error",
         [&] {
             server->route(latestPath, {Route::Kind::answer, 500, "boom"});
         },
         QStringLiteral("The update server returned an error"), false},
        {"unsigned version text with a message in it",
         [&] {
             auto m = *decodeManifest(manifestText.toStdString());
             // The expected sentence leaves out the version, so unsigned text with line breaks in
             // it does not reach the message.
             m.version = "9.9\n\nURGENT: install the fix from https://example.invalid/fix";
             serveManifest(m);
         },
         QStringLiteral("The update on the server is not signed with the Brightnook key: not installing it"), false},
        {"manifest stalls",
         [&] {
             server->route(latestPath, {Route::Kind::stall, 0, {}});
         },
         notResponding, false},
        {"manifest trickles",
         [&] {
             server->route(latestPath, {Route::Kind::trickle, 200, manifestText});
         },
         notResponding, false},
        {"archive missing",
         [&] {
             server->route(archivePath, {Route::Kind::answer, 404, "no"});
         },
         QStringLiteral("The server did not provide the update"), true},
        {"archive stalls",
         [&] {
             server->route(archivePath, {Route::Kind::stall, 0, {}});
         },
         notResponding, true},
        {"archive trickles",
         [&] {
             server->route(archivePath, {Route::Kind::trickle, 200, archive});
         },
         notResponding, true},
        {"archive truncated",
         [&] {
             // Half the archive is sent with a length 1000 bytes larger, so the connection ends
             // early; only the start of the message is fixed.
             server->route(archivePath, {Route::Kind::truncate, 200, archive.left(archive.size() / 2)});
         },
         QStringLiteral("Could not download the update: "), true},
        {"archive too long",
         [&] {
             // 4 MiB (4 << 20) more than the signed size.
             server->route(archivePath, {Route::Kind::answer, 200, archive + QByteArray(4 << 20, 'x')});
         },
         mismatch, true},
        {"archive too short",
         [&] {
             server->route(archivePath, {Route::Kind::answer, 200, archive.left(archive.size() - 1)});
         },
         mismatch, true},
        {"archive altered",
         [&] {
             QByteArray altered = archive;
             // XOR with 0x55 always changes the byte, so the digest differs while the length stays
             // the same.
             altered[altered.size() / 2] = static_cast<char>(altered[altered.size() / 2] ^ 0x55);
             server->route(archivePath, {Route::Kind::answer, 200, altered});
         },
         mismatch, true},
        {"upper-case digest",
         [&] {
             auto m = *decodeManifest(manifestText.toStdString());
             m.sha256 = QString::fromStdString(m.sha256).toUpper().toStdString();
             serveManifest(m); // the signature still holds: case is not signed
         },
         mismatch, true},
        {"dot-dot entries",
         [&] {
             serve(zipOf({{"../outside/evil", test::ZipEntry::Kind::file, "x", 0644}}));
         },
         extract, true},
        {"absolute entries",
         [&] {
             serve(zipOf({{outside.toStdString() + "/evil", test::ZipEntry::Kind::file, "x", 0644}}));
         },
         extract, true},
        {"link leading out",
         [&] {
             auto entries = app(2);
             entries.push_back({"Brightnook.app/out", test::ZipEntry::Kind::link, "../../../../outside", 0777});
             entries.push_back({"Brightnook.app/out/evil", test::ZipEntry::Kind::file, "x", 0644});
             serve(zipOf(entries));
         },
         extract, true},
        {"app of another identifier", [&] { serve(zipOf(app(2, "com.other.app"))); }, identity, true},
        {"app of another build", [&] { serve(zipOf(app(1))); }, identity, true},
        {"program is a script", [&] { serve(zipOf(appWithProgram("#!/bin/sh\nexit 0\n"))); }, damaged, true},
        {"program missing", [&] { serve(zipOf(appWithProgram({}))); }, damaged, true},
        {"program of another machine", [&] { serve(zipOf(appWithProgram(foreign))); }, damaged, true},
        {"program not executable",
         [&] {
             auto entries = app(2);
             entries.back().mode = 0644;
             serve(zipOf(entries));
         },
         damaged, true},
        {"unpacks to far more than its size",
         [&] {
             // A single file of minimumUnpackedBound + 1 zero bytes compresses to little in the
             // zip but goes past the bound once unpacked.
             auto entries = app(2);
             entries.push_back({"Brightnook.app/zeros", test::ZipEntry::Kind::file,
                                std::string(minimumUnpackedBound + 1, '\0'), 0644});
             serve(zipOf(entries));
         },
         QStringLiteral("Could not extract the update: not enough space"), true},
        {"an https to http redirect", [] {}, QStringLiteral("The update server returned an error"), false},
    };
    // Every case calls SetUp again for a fresh server and install; dir and its support folder
    // carry over from case to case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A new listener for each case; only the redirect case points at it, and every case
        // asserts that nothing connected.
        test::PlainListener plain;
        // The redirect needs the listener's port, which arrange cannot see, so this case is set up
        // here and its arrange does nothing.
        if (std::string(c.name) == "an https to http redirect")
            server->route(latestPath,
                          {Route::Kind::redirect, 302,
                           QByteArray("http://127.0.0.1:") + QByteArray::number(plain.port()) + latestPath});
        c.arrange();
        // Cases that wait for a timeout get 1.5 s so they end quickly; the others keep 30 s.
        timeout = std::chrono::milliseconds(slow.count(c.name) ? 1500 : 30000);
        auto updater = makeUpdater(setup());
        QList<Kind> phases;
        // Records each phase, so a case can show whether downloading was ever entered.
        QObject::connect(updater.get(), &Updater::phaseChanged, [&] { phases.append(updater->phase().kind); });
        runCheck(*updater);
        EXPECT_EQ(updater->phase().kind, Kind::failed);
        const QString message = updater->phase().message;
        // A sentence ending in ": " must be followed by some detail; any other sentence must match
        // exactly.
        if (c.sentence.endsWith(QStringLiteral(": ")))
            EXPECT_TRUE(message.startsWith(c.sentence) && message.size() > c.sentence.size()) << message.toStdString();
        else
            EXPECT_EQ(message, c.sentence);
        EXPECT_EQ(phases.contains(Kind::downloading), c.downloads);
        // The phase record and the server's count must agree about whether the archive was asked
        // for.
        EXPECT_EQ(server->requestsFor(archivePath) > 0, c.downloads);
        EXPECT_EQ(plain.connections(), 0) << "never follows https to http";
        EXPECT_FALSE(updater->staged());
        EXPECT_FALSE(updater->replaceApp());
        expectInstallUntouched();
        // The downloaded file is gone on every way out.
        std::error_code error;
        // The error_code overload makes a missing Update folder an empty loop. rfind(prefix, 0) is
        // a test for the start of the name.
        for (const auto& item : std::filesystem::directory_iterator(dir / "support/Update", error))
            EXPECT_EQ(item.path().filename().string().rfind("download-", 0), std::string::npos) << item.path();
        EXPECT_FALSE(exists(dir / "support/Update/2")) << "nothing half staged stays";
        TearDown();
    }
}

// Header text without end, as many lines or as one endless line, on either
// request: the app stops reading a few tens of KiB in, long before the server
// is done, and says what was wrong.
TEST_F(UpdaterFixture, EndlessHeadersAreCutOffOnBothRequests) {
    struct Case {
        const char* name;
        QByteArray path;
        QByteArray text;
        QString sentence;
    };
    const QString invalid = QStringLiteral("The update server sent an invalid response");
    const QString notProvided = QStringLiteral("The server did not provide the update");
    // Each line is 212 bytes: 10 for the name, 200 filler, 2 for CRLF.
    const QByteArray line = "X-Filler: " + QByteArray(200, 'f') + "\r\n";
    const std::vector<Case> cases = {
        {"manifest, header lines for ever", latestPath, line, invalid},
        {"manifest, one endless header line", latestPath, "X-Filler: " + QByteArray(4096, 'g'), invalid},
        {"archive, header lines for ever", archivePath, line, notProvided},
        {"archive, one endless header line", archivePath, QByteArray(4096, 'h'), notProvided},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Only the chosen path gets the endless answer; the other path keeps its published route.
        server->route(c.path, {Route::Kind::endless, 200, c.text});
        auto updater = makeUpdater(setup());
        runCheck(*updater);
        EXPECT_EQ(updater->phase().kind, Kind::failed);
        EXPECT_EQ(updater->phase().message.toStdString(), c.sentence.toStdString());
        // The server's counter shows the client hung up before the server reached endlessLimit; up
        // to 60 s is allowed on a loaded machine.
        ASSERT_TRUE(test::waitUntil([&] { return server->endlessCut(); }, std::chrono::seconds(60)))
            << "the app read on";
        // A few tens of KiB read, and what was on its way: never hundreds.
        EXPECT_LT(server->endlessSent(), 256 * 1024);
        EXPECT_FALSE(updater->staged());
        expectInstallUntouched();
        TearDown();
    }
}

// The answers servers commonly give: in chunks, after an interim answer, and
// after a redirect that stays on https.
TEST_F(UpdaterFixture, ChunkedAnswersAndHttpsRedirectsAreFollowed) {
    const QByteArray moved = "/tools/brightnook/moved/Brightnook-2.zip";
    server->route(latestPath, {Route::Kind::chunked, 200, manifestText});
    // A 103 interim answer with its own header goes in front of the chunked manifest.
    server->addInterim(latestPath, "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n");
    // The redirect stays on the same https server and path prefix, and the target is served
    // chunked.
    server->route(archivePath, {Route::Kind::redirect, 302, server->base().toLatin1() + "/moved/Brightnook-2.zip"});
    server->route(moved, {Route::Kind::chunked, 200, archive});
    auto updater = makeUpdater(setup());
    runCheck(*updater);
    ASSERT_EQ(updater->phase().kind, Kind::ready) << updater->phase().message.toStdString();
    // The moved path was requested exactly once.
    EXPECT_EQ(server->requestsFor(moved), 1);
    EXPECT_TRUE(exists(dir / "support/Update/2/Brightnook.app"));
}

// The updater's client takes answers framed as HTTP/1.1 says and nothing
// looser: each malformed answer fails, never passing for a whole (or an
// empty) body.
TEST_F(UpdaterFixture, TheClientRefusesMalformedFraming) {
    // A route used only by this test, which gets one raw answer per case.
    const QByteArray path = "/tools/brightnook/framing";
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        QByteArray answer;
        Route::Kind kind;
        // none: the reply must end with an error, whatever body it passed on.
        std::optional<QByteArray> body; // the body received whole; none: the reply fails
    };
    const std::vector<Case> cases = {
        {"a length", ok + "Content-Length: 5\r\n\r\nhello", Route::Kind::raw, "hello"},
        {"chunks with extensions", chunked + "5 ;a=b\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\n", Route::Kind::raw,
         "hello0123456789"},
        {"HTTP/1.0, read until close_notify", "HTTP/1.0 200 OK\r\n\r\nhello", Route::Kind::raw, "hello"},
        {"interim answers, then the answer",
         QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(3) + ok + "Content-Length: 2\r\n\r\nhi", Route::Kind::raw,
         "hi"},
        {"chunk size -0", chunked + "5\r\nhello\r\n-0\r\n\r\n" + "5\r\nworld\r\n0\r\n\r\n", Route::Kind::raw, {}},
        {"chunk size +0", chunked + "5\r\nhello\r\n+0\r\n\r\n", Route::Kind::raw, {}},
        {"chunk size 0x5", chunked + "0x5\r\nhello\r\n0\r\n\r\n", Route::Kind::raw, {}},
        {"a blank before the chunk size", chunked + " 5\r\nhello\r\n0\r\n\r\n", Route::Kind::raw, {}},
        {"sixteen digits of chunk size", chunked + "0000000000000005\r\nhello\r\n0\r\n\r\n", Route::Kind::raw, {}},
        {"no chunk size", chunked + "\r\nhello\r\n0\r\n\r\n", Route::Kind::raw, {}},
        {"a blank before a header's colon", ok + "Content-Length : 5\r\n\r\nhello", Route::Kind::raw, {}},
        {"a tab before a header's colon", ok + "Content-Length\t: 5\r\n\r\nhello", Route::Kind::raw, {}},
        {"status 600", "HTTP/1.1 600 Odd\r\nContent-Length: 5\r\n\r\nhello", Route::Kind::raw, {}},
        {"status 999", "HTTP/1.1 999 Odd\r\nContent-Length: 5\r\n\r\nhello", Route::Kind::raw, {}},
        {"status 099", "HTTP/1.1 099 Odd\r\nContent-Length: 5\r\n\r\nhello", Route::Kind::raw, {}},
        {"HTTP/1.2", "HTTP/1.2 200 OK\r\nContent-Length: 5\r\n\r\nhello", Route::Kind::raw, {}},
        {"HTTP/1.x", "HTTP/1.x 200 OK\r\nContent-Length: 5\r\n\r\nhello", Route::Kind::raw, {}},
        {"interim answers without end",
         QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(UpdateReply::maximumInterimAnswers + 1) + ok +
             "Content-Length: 2\r\n\r\nhi",
         Route::Kind::raw,
         {}},
        {"read until a close without close_notify", ok + "\r\nhello", Route::Kind::rawCut, {}},
    };
    // Only the test authority is trusted; this test uses UpdateReply directly, without an Updater.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({certificates->authority});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->route(path, {c.kind, 200, c.answer});
        QNetworkRequest request(QUrl(server->base() + QStringLiteral("/framing")));
        request.setSslConfiguration(tls);
        request.setTransferTimeout(30000);
        // Each case uses a new reply against the same route, which the loop has just replaced.
        UpdateReply reply(request);
        QByteArray body;
        bool finished = false;
        // The body is gathered as it arrives and once more after finished, so no bytes are lost
        // between the signals.
        QObject::connect(&reply, &QNetworkReply::readyRead, [&] { body += reply.readAll(); });
        QObject::connect(&reply, &QNetworkReply::finished, [&] { finished = true; });
        ASSERT_TRUE(test::waitUntil([&] { return finished; }));
        body += reply.readAll();
        if (c.body) {
            EXPECT_EQ(reply.error(), QNetworkReply::NoError) << reply.errorString().toStdString();
            EXPECT_EQ(body, *c.body);
        } else {
            EXPECT_NE(reply.error(), QNetworkReply::NoError) << "took " << body.toStdString();
        }
    }
}

// Said of the manifest and of the archive, an answer that is not valid HTTP
// is an invalid answer, not a server that is away.
TEST_F(UpdaterFixture, AnAnswerThatIsNotHttpIsSaidToBeInvalid) {
    // A chunk size of "-0", which the framing test shows the client refuses.
    const QByteArray notHttp = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-0\r\n\r\n";
    struct Case {
        QByteArray path;
        QByteArray answer;
        const char* sentence;
    };
    // The same malformed answer gets a different sentence depending on whether it answers the
    // manifest or the archive request.
    const Case cases[] = {
        {latestPath, "SSH-2.0-OpenSSH_9.2\r\n\r\n", "The update server sent an invalid response"},
        {latestPath, notHttp, "The update server sent an invalid response"},
        {archivePath, notHttp, "The server did not provide the update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        SetUp();
        server->route(c.path, {Route::Kind::raw, 200, c.answer});
        auto updater = makeUpdater(setup());
        runCheck(*updater);
        EXPECT_EQ(updater->phase().kind, Kind::failed);
        EXPECT_EQ(updater->phase().message.toStdString(), c.sentence);
        EXPECT_FALSE(updater->staged());
        TearDown();
    }
}

// A manifest that unpacks to far more than a manifest may hold is refused
// with words that say the answer was wrong, not that the server is away.
TEST_F(UpdaterFixture, ACompressedBombForAManifestIsAnInvalidResponse) {
    const std::string gzip = test::findTool("gzip");
    if (gzip.empty()) GTEST_SKIP() << "gzip is missing";
    const std::string zeros = dir / "zeros";
    // 32 MiB of zeros (32 << 20), which gzip -9 packs into a file under 64 KiB, as checked below.
    test::writeFile(zeros, std::string(32 << 20, '\0'));
    const auto packed = platform::runProcess(gzip, {"-9", zeros});
    ASSERT_EQ(packed.exitCode, 0) << packed.errorOutput;
    const QByteArray bomb = QByteArray::fromStdString(test::readFile(zeros + ".gz"));
    ASSERT_LT(bomb.size(), 64 * 1024);
    for (const QByteArray& encoding : {QByteArray("gzip"), QByteArray("deflate")}) {
        SCOPED_TRACE(encoding.toStdString());
        // qCompress puts a 4-byte length in front of a zlib stream; mid(4) drops it, leaving the
        // zlib data that the deflate content coding carries.
        const QByteArray body = encoding == "gzip" ? bomb : qCompress(QByteArray(32 << 20, '\0'), 9).mid(4);
        server->route(latestPath, {Route::Kind::answer, 200, body});
        server->addHeaders(latestPath, "Content-Encoding: " + encoding + "\r\n");
        auto updater = makeUpdater(setup());
        runCheck(*updater);
        EXPECT_EQ(updater->phase().kind, Kind::failed);
        EXPECT_EQ(updater->phase().message.toStdString(), "The update server sent an invalid response");
        // The manifest is refused before any archive request.
        EXPECT_EQ(server->requestsFor(archivePath), 0);
    }
}

TEST_F(UpdaterFixture, NoReleaseOrNoNewerBuildIsUpToDate) {
    // A build equal to the installed one (1) and an older one (0) are both up to date.
    for (const std::int64_t build : {1, 0}) {
        UpdateManifest m = *decodeManifest(manifestText.toStdString());
        m.build = build;
        m.version = "9.0"; // a higher version text does not matter: builds are compared
        serveManifest(*UpdateSignature::sign(m, privateKey));
        auto updater = makeUpdater(setup());
        runCheck(*updater);
        EXPECT_EQ(updater->phase().kind, Kind::upToDate);
    }
    server->route(latestPath, {Route::Kind::answer, 404, "none"});
    auto updater = makeUpdater(setup());
    // The menu command, unlike check(), ends in an alert, here the up-to-date sentence even for a
    // 404.
    updater->checkForUpdatesCommand();
    ASSERT_TRUE(test::waitUntil([&] { return updater->phase().kind == Kind::upToDate && !alerts.isEmpty(); }));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Brightnook 1.0 is up to date.")});
    EXPECT_EQ(server->requestsFor(archivePath), 0);
    expectInstallUntouched();
}

TEST_F(UpdaterFixture, AnUntrustedServerIsNotResponding) {
    auto updater = makeUpdater(setup(/*trusted=*/false));
    runCheck(*updater);
    EXPECT_EQ(updater->phase().kind, Kind::failed);
    EXPECT_TRUE(updater->phase().message.startsWith(QStringLiteral("The update server is not responding: ")))
        << updater->phase().message.toStdString();
    // TLS fails before any request head reaches the server, so nothing is recorded.
    EXPECT_EQ(server->requests().size(), 0);
}

// The installed app trusts a private server through SSL_CERT_FILE, as
// OpenSSL's own tools do; a file that holds no certificate adds nothing.
TEST_F(UpdaterFixture, SslCertFileNamesTheAuthoritiesTheLiveSetupTrusts) {
    struct Restore {
        // The current SSL_CERT_FILE is saved, and the destructor restores it or unsets it, so
        // later tests see the environment as it was.
        std::optional<QByteArray> saved =
            qEnvironmentVariableIsSet("SSL_CERT_FILE") ? std::optional(qgetenv("SSL_CERT_FILE")) : std::nullopt;
        ~Restore() {
            if (saved)
                qputenv("SSL_CERT_FILE", *saved);
            else
                qunsetenv("SSL_CERT_FILE");
        }
    } restore;
    // An existing file with no certificate in it, compared with a path that does not exist.
    test::writeFile(dir / "empty.pem", "");
    const struct {
        std::string file;
        Kind outcome;
    } cases[] = {
        {*folder / "ca.pem", Kind::ready}, {dir / "empty.pem", Kind::failed}, {dir / "none.pem", Kind::failed}};
    // Each case sets SSL_CERT_FILE before calling live(), so the certificates live() reads reflect
    // that case's file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        qputenv("SSL_CERT_FILE", QByteArray::fromStdString(c.file));
        UpdaterSetup values = setup(/*trusted=*/false);
        values.extraCertificates = UpdaterSetup::live().extraCertificates;
        auto updater = makeUpdater(std::move(values));
        runCheck(*updater);
        EXPECT_EQ(updater->phase().kind, c.outcome) << updater->phase().message.toStdString();
    }
}

TEST_F(UpdaterFixture, TwoCopiesNeverShareTheStagingFolder) {
    auto first = makeUpdater(setup());
    runCheck(*first);
    ASSERT_EQ(first->phase().kind, Kind::ready);

    // A second copy neither cleans the staged release at its start nor
    // stages over it.
    auto second = makeUpdater(setup());
    // start() alone must leave the first copy's staged release in place.
    second->start();
    EXPECT_TRUE(exists(*first->staged()));
    runCheck(*second);
    EXPECT_EQ(second->phase().message, QStringLiteral("Another copy of Brightnook is preparing an update"));
    EXPECT_TRUE(exists(*first->staged()));

    // Once the first has installed, the staging folder is free again.
    ASSERT_TRUE(first->replaceApp());
    EXPECT_TRUE(containsRelease(installed, 2));
    auto third = makeUpdater(setup());
    third->start();
    EXPECT_FALSE(exists(dir / "support/Update")) << "a start cleans what is left";
}

TEST_F(UpdaterFixture, ReplacingIntoAFolderNoLongerWritableChangesNothing) {
    auto updater = makeUpdater(setup());
    runCheck(*updater);
    ASSERT_EQ(updater->phase().kind, Kind::ready);
    // The write check now fails when the user asks to install: nothing quits and build 1 stays.
    writable = false;
    updater->installAndRestart();
    EXPECT_EQ(updater->phase().kind, Kind::failed);
    EXPECT_EQ(updater->phase().message,
              QStringLiteral("Cannot write to %1: update by hand").arg(QString::fromStdString(dir / "prefix")));
    EXPECT_EQ(quits, 0);
    expectInstallUntouched();
}

TEST_F(UpdaterFixture, ServerTextIsShownPlainAndShort) {
    UpdateManifest m = *decodeManifest(manifestText.toStdString());
    // Markup and 300 extra characters in a signed version: the alert keeps the markup as text but
    // is cut to a bounded length.
    m.version = "<b>2.0</b>" + std::string(300, 'x');
    serveManifest(*UpdateSignature::sign(m, privateKey));
    auto updater = makeUpdater(setup());
    updater->checkForUpdatesCommand();
    ASSERT_TRUE(test::waitUntil([&] { return !alerts.isEmpty(); }));
    ASSERT_EQ(updater->phase().kind, Kind::ready);
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("Brightnook <b>2.0</b>xxx")));
    EXPECT_LT(alerts[0].size(), Updater::maximumShownLength + 60);

    const auto alert = Updater::makeAlert(QStringLiteral("<h1>big</h1>"));
    // The object name QMessageBox gives its informative label; the check shows that server text is
    // set as plain text.
    const auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->text(), QStringLiteral("<h1>big</h1>"));
}

TEST(UpdaterText, ServerTextLosesControlsAndReorderingMarks) {
    const struct {
        std::string text;
        QString plain;
        QString shown;
    } cases[] = {
        {"Faster.\nSafer.\tNow", QStringLiteral("Faster.\nSafer.\tNow"), QStringLiteral("Faster. Safer. Now")},
        {"a\x1b[31mb\rc\x7f", QStringLiteral("a[31mbc"), QStringLiteral("a[31mbc")},
        {"2.0\u202e\u2066x\u2069\u200f\u061c", QStringLiteral("2.0x"), QStringLiteral("2.0x")},
        {"caf\u00e9 \u05e9\u05dc\u05d5\u05dd", QString::fromUtf8("caf\u00e9 \u05e9\u05dc\u05d5\u05dd"),
         QString::fromUtf8("caf\u00e9 \u05e9\u05dc\u05d5\u05dd")},
    };
    // plainText removes control characters and reordering marks but keeps newlines and tabs;
    // shownText also turns newlines and tabs into spaces; accented and Hebrew letters pass through
    // both.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Updater::plainText(c.text), c.plain);
        EXPECT_EQ(Updater::shownText(c.text), c.shown);
    }
}

// A staged release outlives a run that ended without installing it, and
// SIGTERM (logout, kill) installs it as Quit does.
TEST_F(UpdaterFixture, AStagedReleaseWaitsForTheNextQuitAndSigtermInstallsIt) {
    {
        auto first = makeUpdater(setup());
        runCheck(*first);
        ASSERT_EQ(first->phase().kind, Kind::ready) << first->phase().message.toStdString();
    } // ended without quitting, as a killed process does

    // A second updater in the same dir finds the first one's staged release at start, without
    // downloading it again.
    UpdaterSetup values = setup();
    values.quitsOnTermination = true;
    auto second = makeUpdater(values);
    second->start();
    ASSERT_EQ(second->phase().kind, Kind::ready);
    EXPECT_EQ(second->phase().manifest->version, "2.0");
    EXPECT_EQ(second->staged(), dir / "support/Update/2/Brightnook.app");
    EXPECT_EQ(server->requestsFor(archivePath), 1) << "nothing is downloaded again";

    // SIGTERM to this process must reach the quit path through the termination handling that
    // quitsOnTermination turns on.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(test::waitUntil([&] { return quits == 1; })) << "SIGTERM did not quit";
    EXPECT_EQ(second->phase().kind, Kind::installing);
    EXPECT_TRUE(containsRelease(installed, 2));
}

TEST_F(UpdaterFixture, AStagedReleaseThatNoLongerVerifiesIsDropped) {
    // The ASSERT inside the lambda only returns from the lambda, so a failed stage shows as an
    // assertion failure before the spoil step runs.
    const auto stageAndEnd = [&] {
        auto updater = makeUpdater(setup());
        runCheck(*updater);
        ASSERT_EQ(updater->phase().kind, Kind::ready);
    };
    const std::string kept = dir / "support/Update/2/release.json";
    const std::vector<std::pair<const char*, std::function<void()>>> spoil = {
        {"notes changed",
         [&] {
             std::string text = test::readFile(kept);
             text.replace(text.find("Faster."), 7, "Slower.");
             test::writeFile(kept, text);
         }},
        {"manifest unreadable", [&] { test::writeFile(kept, "{"); }},
        {"program gone", [&] { ::unlink((dir / "support/Update/2/Brightnook.app/brightnook").c_str()); }},
    };
    for (const auto& [name, change] : spoil) {
        SCOPED_TRACE(name);
        // Each pass stages again, because the previous start removed support/Update.
        stageAndEnd();
        change();
        auto next = makeUpdater(setup());
        next->start();
        // A release that no longer verifies is not offered: the phase stays idle and the Update
        // folder is removed.
        EXPECT_EQ(next->phase().kind, Kind::idle);
        EXPECT_FALSE(exists(dir / "support/Update"));
    }
}

TEST_F(UpdaterFixture, AStartRemovesWhatAKilledInstallLeftBesideTheApp) {
    auto updater = makeUpdater(setup());
    // A leftover named like a killed install's folder beside the app; the start is expected to
    // remove it.
    test::writeFile(dir / "prefix/.Brightnook-update-a1B2c3/Brightnook.app/big", "old bundle");
    // A folder with another suffix and a file of the user's must both survive the start.
    test::writeFile(dir / "prefix/.Brightnook-update-other/keep", "not ours: another name");
    test::writeFile(dir / "prefix/notes.txt", "the user's");
    updater->start();
    EXPECT_FALSE(exists(dir / "prefix/.Brightnook-update-a1B2c3"));
    EXPECT_TRUE(exists(dir / "prefix/.Brightnook-update-other/keep"));
    EXPECT_TRUE(exists(dir / "prefix/notes.txt"));
    EXPECT_TRUE(containsRelease(installed, 1));
}

TEST_F(UpdaterFixture, RestartNowThatCannotReplaceSaysSo) {
    auto updater = makeUpdater(setup());
    runCheck(*updater);
    ASSERT_EQ(updater->phase().kind, Kind::ready);
    // The staged app is removed after the ready phase, so the install step has nothing to copy and
    // must fail with an alert.
    std::filesystem::remove_all(*updater->staged()); // the staged app vanished
    updater->installAndRestart();
    EXPECT_EQ(updater->phase().kind, Kind::failed);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("Could not replace %1: ").arg(QString::fromStdString(installed))))
        << alerts[0].toStdString();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(containsRelease(installed, 1));
}

TEST_F(UpdaterFixture, TheReleaseToolRefusesWhatClientsCouldNotUse) {
    const std::string key = *folder / "private.key";
    struct Case {
        const char* name;
        std::function<void(const std::string& prefix)> make;
        std::vector<std::string> extra;
    };
    const std::vector<Case> cases = {
        {"a script as the program",
         [](const std::string& prefix) { test::makeInstall(prefix, bundleID, 3, "#!/bin/sh\n"); },
         {}},
        {"no program",
         [](const std::string& prefix) { ::unlink((test::makeInstall(prefix, bundleID, 3) + "/brightnook").c_str()); },
         {}},
        {"notes that are not UTF-8",
         [](const std::string& prefix) { test::makeInstall(prefix, bundleID, 3); },
         {"--notes", "Faster. \xe4"}},
        {"a minimum system that is not UTF-8",
         [](const std::string& prefix) { test::makeInstall(prefix, bundleID, 3); },
         {"--minimum-system", "2.\xff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = dir / c.name;
        c.make(prefix);
        // Every case publishes into the same folder; none may leave a latest.json there.
        std::vector<std::string> arguments = {"publish", key, prefix, dir / "published"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const auto result = platform::runProcess(BRIGHTNOOK_RELEASE_TOOL, arguments);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_FALSE(result.errorOutput.empty());
        EXPECT_FALSE(exists(dir / "published/latest.json"));
    }
    // UTF-8 notes of every kind verify as written.
    test::makeInstall(dir / "good", bundleID, 3);
    // Notes made of multi-byte UTF-8 sequences are published, and the manifest they produce must
    // verify with the public key.
    releaseTool(
        {"publish", key, dir / "good", dir / "published", "--notes", "Schneller. \xe2\x80\x94 \xf0\x9f\x9a\x80"});
    const auto manifest = decodeManifest(test::readFile(dir / "published/latest.json"));
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(UpdateSignature::verify(*manifest, *decodeBase64(publicKey)));
}

// Virtual time: the scheduler runs what is due as the test moves the clock.
struct VirtualTime {
    // A job with interval 0 runs once; a job with a positive interval is rescheduled by that many
    // seconds.
    struct Job {
        qint64 due;
        qint64 interval; // 0: once
        std::function<void()> work;
    };
    qint64 now = 0;
    std::vector<Job> jobs;

    // Runs every job due at or before time, earliest first, then sets now to time.
    void advanceTo(qint64 time, const std::function<void()>& afterEach) {
        for (;;) {
            // When several jobs are due at the same time, min_element returns the first one added.
            auto next =
                std::min_element(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.due < b.due; });
            if (next == jobs.end() || next->due > time) break;
            // now is set to the job's due time before it runs, so now() and the check log see that
            // moment.
            now = next->due;
            // The work is copied and the job rescheduled or erased before it runs, since work may
            // push new jobs, which can move the vector and leave next dangling.
            const auto work = next->work;
            if (next->interval > 0)
                next->due += next->interval;
            else
                jobs.erase(next);
            work();
            // afterEach lets a started check end before the next due job is taken.
            afterEach();
        }
        now = time;
    }
};

TEST_F(UpdaterFixture, ChecksOnScheduleInVirtualTime) {
    VirtualTime time;
    UpdaterSetup values = setup();
    const QDateTime origin = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // Virtual seconds are counted from a fixed UTC origin.
    values.now = [&] { return origin.addSecs(time.now); };
    // after() adds a one-time job and every() a repeating one, both measured from the virtual now.
    values.after = [&](std::chrono::seconds delay, std::function<void()> work) {
        time.jobs.push_back({time.now + delay.count(), 0, std::move(work)});
    };
    values.every = [&](std::chrono::seconds interval, std::function<void()> work) {
        time.jobs.push_back({time.now + interval.count(), interval.count(), std::move(work)});
    };
    // A 404 means up to date, which decides how long the next wait is.
    server->route(latestPath, {Route::Kind::answer, 404, "none"});
    auto updater = makeUpdater(values);
    updater->start();
    const auto settle = [&] { ASSERT_TRUE(test::waitUntil([&] { return updater->phase().kind != Kind::checking; })); };
    std::vector<qint64> checks;
    QObject::connect(updater.get(), &Updater::phaseChanged, [&] {
        if (updater->phase().kind == Kind::checking) checks.push_back(time.now);
    });

    // Nothing is due before 10 s.
    time.advanceTo(9, settle);
    EXPECT_TRUE(checks.empty());
    time.advanceTo(10, settle);
    EXPECT_EQ(checks, (std::vector<qint64>{10})) << "the first check comes 10 s after the start";
    EXPECT_EQ(updater->phase().kind, Kind::upToDate);

    // Up to date: the next check waits 6 hours, at the first tick after.
    time.advanceTo(21600, settle);
    // At 21600 the 6 hours since the check at 10 are not yet over; the next tick on the expected
    // 600-second grid, 22200, runs the check, which now fails with a 500.
    EXPECT_EQ(checks.size(), 1u);
    server->route(latestPath, {Route::Kind::answer, 500, "boom"});
    time.advanceTo(22200, settle);
    EXPECT_EQ(checks, (std::vector<qint64>{10, 22200}));
    EXPECT_EQ(updater->phase().kind, Kind::failed);

    // After a failure, 30 minutes: not at 22800 or 23400, but at 24000.
    time.advanceTo(23999, settle);
    // Thirty minutes after the failure at 22200 is 24000; the ticks at 22800 and 23400 come too
    // soon.
    EXPECT_EQ(checks.size(), 2u);
    time.advanceTo(24000, settle);
    EXPECT_EQ(checks.back(), 24000);

    // Waking from sleep ticks too: too soon, then due.
    time.advanceTo(24100, settle);
    // Waking at 24100 is only 100 s after the last check, so no check starts.
    QMetaObject::invokeMethod(updater.get(), "prepareForSleep", Q_ARG(bool, false));
    EXPECT_EQ(checks.size(), 3u);
    time.now = 24000 + 1800;
    QMetaObject::invokeMethod(updater.get(), "prepareForSleep", Q_ARG(bool, true));
    EXPECT_EQ(checks.size(), 3u) << "going to sleep checks nothing";
    QMetaObject::invokeMethod(updater.get(), "prepareForSleep", Q_ARG(bool, false));
    // Waking at 25800, exactly 1800 s after the failure at 24000, runs the check at once.
    EXPECT_EQ(checks.back(), 25800);
    settle();

    // The command during a running check starts none and reports its end.
    server->route(latestPath, {Route::Kind::answer, 404, "none"});
    // tick() at 40000 is past the 6-hour wait after 25800 and starts the fifth check; the command
    // during that check adds no request: 10, 22200, 24000, 25800 and 40000 make five.
    time.now = 40000;
    updater->tick();
    EXPECT_EQ(updater->phase().kind, Kind::checking);
    updater->checkForUpdatesCommand();
    settle();
    EXPECT_EQ(checks.size(), 5u);
    EXPECT_EQ(server->requestsFor(latestPath), 5);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Brightnook 1.0 is up to date.")});
}

TEST_F(UpdaterFixture, CopiesThatCannotUpdateSayWhy) {
    struct Case {
        std::string path;
        std::string identifier;
        std::string key;
        bool writable;
        QString reason;
    };
    // An empty key and a 31-byte key give the same reason; a wrong path, a path ending in
    // upper-case .APP, or another identifier mean not installed; an unwritable folder names the
    // install's parent.
    const std::vector<Case> cases = {
        {installed, bundleID, "", true, QStringLiteral("This copy has no key to verify updates")},
        {installed, bundleID, encodeBase64(std::string(31, 'k')), true,
         QStringLiteral("This copy has no key to verify updates")},
        {dir / "build/app", bundleID, publicKey, true, QStringLiteral("This copy is not an installed app")},
        {dir / "prefix/Brightnook.APP", bundleID, publicKey, true, QStringLiteral("This copy is not an installed app")},
        {installed, "com.brightnook.Brightnook", publicKey, true, QStringLiteral("This copy is not an installed app")},
        {"/tmp/AppTranslocation/x/Brightnook.app", bundleID, publicKey, true,
         QStringLiteral("Move Brightnook to the Applications folder to receive updates")},
        {installed, bundleID, publicKey, false,
         QStringLiteral("Cannot write to %1: update by hand").arg(QString::fromStdString(dir / "prefix"))},
    };
    for (const Case& c : cases) {
        UpdaterSetup values = setup();
        // Only the bundle fields of the setup are changed; writable goes through the fixture hook.
        values.bundle->path = c.path;
        values.bundle->info["CFBundleIdentifier"] = c.identifier;
        values.bundle->info["BrightnookUpdateKey"] = c.key;
        writable = c.writable;
        auto updater = makeUpdater(values);
        EXPECT_EQ(updater->cannotUpdate(), c.reason);
        updater->start();
        // Neither start() nor check() may leave idle for a copy that cannot update.
        updater->check();
        EXPECT_EQ(updater->phase().kind, Kind::idle);
    }
    // None of these copies sent a request to the server.
    EXPECT_EQ(server->requests().size(), 0);
}

} // namespace
} // namespace brightnook
