// The application's update service: when to look for a release, the check
// against the update server, downloading, verifying and staging a release,
// and installing it at quit or with a relaunch.
#pragma once

#include "app/update/UpdateManifest.h"
#include "core/platform/MainBundle.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLockFile;
class QMessageBox;
class QNetworkReply;
class QTemporaryFile;
class QWidget;

namespace brightnook {

struct StagingOutcome;
class TerminationSignal;

// What an updater is given when it is made; fixed for its life. live() is
// the running copy's; tests point it at a sandbox, a local server and a
// virtual clock.
struct UpdaterSetup {
    // The running copy's bundle; absent: platform::mainBundle() at each use.
    std::optional<platform::MainBundleInfo> bundle;
    // The running executable as read at start: after an install swap
    // /proc/self/exe names the old place, so the relaunch uses this path.
    std::string executable;
    // Holds the staging folder "Update" and its lock.
    std::string supportDirectory;
    // Replaces BRIGHTNOOK_SERVER and the built-in address.
    std::optional<QString> server;
    // Trusted for every request besides the system's certificate authorities;
    // live() reads them from the file named by SSL_CERT_FILE.
    QList<QSslCertificate> extraCertificates;
    // The manifest's request ends after manifestTimeout without a byte, and
    // after it in any case; the archive's after archiveTimeout without a
    // byte, and after it plus the time its signed size takes at the slowest
    // rate allowed.
    std::chrono::milliseconds manifestTimeout{20000};
    std::chrono::milliseconds archiveTimeout{60000};
    std::int64_t slowestArchiveBytesPerSecond = 32 * 1024;
    std::function<QDateTime()> now;
    // Run `work` once after the delay, or every interval; both on the GUI
    // thread and only while the updater lives. Empty: Qt timers.
    std::function<void(std::chrono::seconds, std::function<void()>)> after;
    std::function<void(std::chrono::seconds, std::function<void()>)> every;
    // Whether the user may write into a folder (tests run as root).
    std::function<bool(const std::string& folder)> canWrite;
    // The process the relaunch waits for, and how the application ends.
    std::function<qint64()> processID;
    std::function<void()> quit;
    // Whether SIGTERM (logout, kill) counts as Quit: a staged release
    // installs, then quit() ends the app.
    bool quitsOnTermination = false;

    static UpdaterSetup live();
};

class Updater final : public QObject {
    Q_OBJECT

public:
    struct Phase {
        enum class Kind { idle, checking, upToDate, downloading, ready, installing, failed };
        Kind kind = Kind::idle;
        std::optional<UpdateManifest> manifest; // downloading, ready, installing
        QString message;                        // failed

        bool operator==(const Phase&) const = default;
    };

    // The manifest is read up to this many bytes.
    static constexpr qint64 maximumManifestBytes = 64 * 1024;
    // Server-supplied texts (version, minimum system) shown at most this long.
    static constexpr int maximumShownLength = 64;
    // A text from the server without control characters (line breaks and
    // tabs kept) and without the marks that reorder text (bidirectional
    // embeddings, overrides and isolates).
    static QString plainText(const std::string& text);
    // A short text from the server (a version, a system name) as the user may
    // see it: plainText on one line, at most maximumShownLength characters.
    static QString shownText(const std::string& text);

    explicit Updater(QObject* parent = nullptr);
    explicit Updater(UpdaterSetup setup, QObject* parent = nullptr);
    ~Updater() override;

    // Cleans the staging folder, schedules the first check after 10 s, a tick
    // every 600 s and one on waking from sleep. Nothing while cannotUpdate()
    // gives a reason.
    void start();
    // Starts a check unless one runs, cannotUpdate() gives a reason, or the
    // phase is ready or installing.
    void check();
    // Checks when the last check is 30 min old after a failure, 6 h otherwise.
    void tick();
    // Why this copy cannot replace itself; nullopt when it can.
    std::optional<QString> cannotUpdate() const;
    // A modal "Software Update" alert with `message` as its plain text.
    void show(const QString& message);
    bool reportsResult() const { return reportsResult_; }
    // Tells the outcome of the last check when reportsResult is set, then clears it.
    void reportResult();
    const Phase& phase() const { return phase_; }
    // Where the staged release waits; set when the phase became ready.
    const std::optional<std::string>& staged() const { return staged_; }
    // Installs the staged release, then relaunches once this process ended.
    void installAndRestart();
    // Replaces the running app with a staged release; false when none is
    // staged or the replacement failed (the phase then says why).
    bool replaceApp();

    // The "Check for Updates…" command.
    void checkForUpdatesCommand();

    // The running copy's version text, build number and update key.
    QString version() const;
    std::int64_t build() const;
    std::optional<std::string> publicKey() const;
    // The update server's base address.
    QUrl server() const;

    // The alert show() runs: the message as plain text, never rich text;
    // a sheet of `window` when one is given.
    static std::unique_ptr<QMessageBox> makeAlert(const QString& message, QWidget* window = nullptr);
    // The window the alerts belong to.
    void setAlertWindow(QWidget* window);

    // Tests read the alerts instead of showing them.
    void setPresenterForTesting(std::function<void(const QString&)> presenter);

Q_SIGNALS:
    void phaseChanged();
    void lastCheckChanged();

private Q_SLOTS:
    // logind's PrepareForSleep: false means the machine woke up.
    void prepareForSleep(bool sleeping);

private:
    platform::MainBundleInfo bundle() const;
    std::string updateFolder() const;
    bool holdStagingLock();
    QNetworkReply* get(const QString& name, std::chrono::milliseconds timeout, bool identify);
    void setDeadline(QNetworkReply* reply, std::chrono::milliseconds deadline);
    static bool notResponding(QNetworkReply* reply);
    void manifestArrived(QNetworkReply* reply);
    void consider(const UpdateManifest& manifest);
    void download(const UpdateManifest& manifest);
    void archiveArrived(QNetworkReply* reply, const UpdateManifest& manifest);
    void stagingEnded(const StagingOutcome& outcome, const UpdateManifest& manifest);
    void finishCheck(std::optional<QString> failure);
    void setPhase(Phase phase);

    UpdaterSetup setup_;
    Phase phase_;
    std::optional<QDateTime> lastCheck_;
    std::optional<std::string> staged_;
    bool checking_ = false;
    bool reportsResult_ = false;
    bool started_ = false;
    std::function<void(const QString&)> presenter_;
    QPointer<QWidget> alertWindow_;
    QSslConfiguration tls_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QTemporaryFile> download_;
    std::unique_ptr<TerminationSignal> termination_;
    // Set when the updater goes: a staging still running stops.
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    // Last, so it is destroyed first: waits for a staging still running.
    QThreadPool pool_;
};

} // namespace brightnook
