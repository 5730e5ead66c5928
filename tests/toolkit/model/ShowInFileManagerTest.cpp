// Revealing items in the file manager over a private D-Bus, and the forms in
// which a path leaves the app (file URI, text, clipboard).
#include "app/toolkit/model/ShowInFileManager.h"

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeData>
#include <QObject>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

namespace brightnook {
namespace {

struct PathCase {
    std::string path;
    QByteArray uri;
    QString text;
};

TEST(PathForms, KeepEveryByteOfTheName) {
    const std::vector<PathCase> cases{
        {"/home/u/Downloads/disk.iso", "file:///home/u/Downloads/disk.iso", "/home/u/Downloads/disk.iso"},
        {"/home/u/My Files/Café ü.txt", "file:///home/u/My%20Files/Caf%C3%A9%20%C3%BC.txt",
         QString::fromUtf8("/home/u/My Files/Café ü.txt")},
        // Not UTF-8: the raw bytes, never U+FFFD, in the URI and in the text.
        {"/home/u/Downloads/bad-\xff\xfe.iso", "file:///home/u/Downloads/bad-%FF%FE.iso",
         "file:///home/u/Downloads/bad-%FF%FE.iso"},
        {"/srv/caf\xe9 #1%.txt", "file:///srv/caf%E9%20%231%25.txt", "file:///srv/caf%E9%20%231%25.txt"}, // Latin-1
        {"/", "file:///", "/"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileUri(c.path), c.uri);
        EXPECT_EQ(pathText(c.path), c.text);
        EXPECT_FALSE(pathText(c.path).contains(QChar(0xFFFD)));
        const std::unique_ptr<QMimeData> data(pathMimeData(c.path));
        EXPECT_EQ(data->text(), c.text);
        EXPECT_EQ(data->data(QStringLiteral("text/uri-list")), c.uri + "\r\n");
    }
}

// A file manager on the bus that records each call and answers only when
// the test tells it to: with success, or with an error.
class FakeFileManager final : public QDBusVirtualObject {
public:
    struct Call {
        QString method;
        QStringList uris;
        QDBusMessage message;
    };

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        message.setDelayedReply(true);
        calls.push_back({message.member(), message.arguments().value(0).toStringList(), message});
        return true;
    }

    std::vector<Call> calls;
};

// Records what QDesktopServices is asked to open.
class Opened final : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.push_back(url); }
};

// A session bus of the test's own, with the fake file manager on it, and the
// connection the app's side calls through.
class FileManagerBus : public ::testing::Test {
protected:
    void SetUp() override {
        daemon.setProgram(QStringLiteral("dbus-daemon"));
        daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                             QStringLiteral("--print-address=1")});
        daemon.start();
        if (!daemon.waitForStarted(10'000)) GTEST_SKIP() << "no dbus-daemon here";
        ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 30'000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        service = QDBusConnection::connectToBus(address, QStringLiteral("brightnook-test-file-manager"));
        caller = QDBusConnection::connectToBus(address, QStringLiteral("brightnook-test-caller"));
        ASSERT_TRUE(service.isConnected() && caller.isConnected());
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    }

    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDBusConnection::disconnectFromBus(QStringLiteral("brightnook-test-caller"));
        QDBusConnection::disconnectFromBus(QStringLiteral("brightnook-test-file-manager"));
        if (daemon.state() != QProcess::NotRunning) {
            // Ended rather than killed, the daemon removes its socket.
            daemon.terminate();
            if (!daemon.waitForFinished(30'000)) {
                daemon.kill();
                daemon.waitForFinished(30'000);
            }
        }
        // Nothing of the bus is left behind.
        const QString prefix = QStringLiteral("unix:path=");
        if (address.startsWith(prefix)) {
            const QString socket = address.mid(prefix.size()).section(QLatin1Char(','), 0, 0);
            EXPECT_FALSE(QFileInfo::exists(socket)) << socket.toStdString();
        }
    }

    QProcess daemon;
    QString address;
    QDBusConnection service{QString()};
    QDBusConnection caller{QString()};
    FakeFileManager fileManager;
    Opened opened;
};

TEST_F(FileManagerBus, RevealDoesNotWaitAndNamesTheRawBytes) {
    const std::string item = "/home/u/Downloads/bad-\xff\xfe.iso";
    showInFileManager(item, FileManagerView::selectingItem, caller);
    // The file manager has not answered, and cannot have: it runs on this
    // very thread, which a waiting call would hold up until its timeout.
    EXPECT_TRUE(fileManager.calls.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileManager.calls.size() == 1; }, 30'000));
    EXPECT_EQ(fileManager.calls[0].method, "ShowItems");
    EXPECT_EQ(fileManager.calls[0].uris, QStringList{"file:///home/u/Downloads/bad-%FF%FE.iso"});
    service.send(fileManager.calls[0].message.createReply());

    showInFileManager("/home/u/Music", FileManagerView::openingFolder, caller);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileManager.calls.size() == 2; }, 30'000));
    EXPECT_EQ(fileManager.calls[1].method, "ShowFolders");
    EXPECT_EQ(fileManager.calls[1].uris, QStringList{"file:///home/u/Music"});
    // The first call was answered and opened nothing; the second failed and
    // opened the folder itself. Answers come back in the order sent.
    service.send(fileManager.calls[1].message.createErrorReply(QDBusError::Failed, QStringLiteral("no")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.urls.empty(); }, 30'000));
    EXPECT_EQ(opened.urls, std::vector<QUrl>{QUrl(QStringLiteral("file:///home/u/Music"))});
}

TEST_F(FileManagerBus, AnErrorOpensTheFolderThatHoldsTheItem) {
    showInFileManager("/srv/caf\xe9/report.pdf", FileManagerView::selectingItem, caller);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileManager.calls.size() == 1; }, 30'000));
    service.send(fileManager.calls[0].message.createErrorReply(QDBusError::Failed, QStringLiteral("no")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.urls.size() == 1; }, 30'000));
    EXPECT_EQ(opened.urls[0].toEncoded(), "file:///srv/caf%E9");
}

} // namespace
} // namespace brightnook

#include "ShowInFileManagerTest.moc"
